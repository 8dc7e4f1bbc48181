#ifndef NPAPI_PAGE_H
#define NPAPI_PAGE_H

#include <JavaScriptCore/JavaScript.h>

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "JSBridge.h"
#include "NPHost.h"
#include "PageDescription.h"
#include "PageWatchdog.h"

namespace npapihost {

// One embedded object's plug-in instance, while it lives.
struct Instance {
    // Its handle (of the host's InstanceHandles) and its number in the host.
    NPP npp = nullptr;
    uint64_t serial = 0;
    std::string id;
    std::string type;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::vector<char*> argn;
    std::vector<char*> argv;
    NPWindow window = {};
    // What the window's native handle points at.
    int nativeWindow = 0;
    NPObject* scriptable = nullptr;
    // Set once NPP_Destroy is called.
    bool destroying = false;
    bool windowless = false;
    bool transparent = false;
    int invalidatedRects = 0;
};

// The document the host shows: its script context with "window",
// "document" (location and getElementById), "setTimeout", the
// "StringCollection" constructor, and "host", the test page's own calls:
//   host.log(text), host.done(value), host.fail(text), host.onPluginThread(),
//   host.element(id), host.addObject(description) (an <object> the page
//   adds: its instance starts now; the description is the JSON form of one
//   of "objects"; answers host.element of it), host.removeObject(id)
//   (destroys the instance after the current task), host.sas(open) (the CI+
//   session changes on the browser extension's thread), host.afterSas(fn)
//   (fn runs on the plug-in thread once every change asked for before was
//   told), host.liveObjects(), host.offThreadCalls(), host.isAgentKey(text),
//   host.url.
// The browser keeps its own classes as they were before the page's first
// script ran, whatever the page makes of their names. Everything runs on
// the plug-in thread.
class Page {
public:
    Page(NPHost& host, const PageDescription& description, uint64_t generation);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // The page that is open, or null.
    static Page* current();

    // Makes the context and the instances; false with a reason.
    bool open(std::string& error);
    // Runs script; an uncaught exception ends the page with it as error.
    void run(const std::string& script);
    // The JSON text of the script's value, or "!" and what it threw.
    std::string evaluate(const std::string& script);
    // Destroys every instance and lets go of every script object.
    void close();
    // What of the page's script runs stops and nothing runs again, as the
    // close is coming. Any thread.
    void endScript() { m_watchdog->close(); }

    // Any thread.
    bool waitDone(int timeoutMs);
    PageResult result();

    const PageDescription& description() const { return m_description; }
    uint64_t generation() const { return m_generation; }
    JSBridge& bridge() { return *m_bridge; }
    // The live instance of that handle, or null.
    Instance* instanceOf(NPP npp);
    // The same, and only while it is the instance of that serial.
    Instance* instanceOf(NPP npp, uint64_t serial);
    Instance* find(const std::string& id);
    // The window's NPObject, with a reference for the caller; null when closed.
    NPObject* windowObject();
    // The browser's own constructor of that class, with a reference for the
    // caller; null for a class it has none of, or a handle not of this page.
    NPObject* browserClass(NPP npp, const std::string& className);

    // The most functions a page may have waiting at once (timers and
    // afterSas): what a page keeps waiting is memory the host holds for it.
    static constexpr size_t kMaxWaitingCallbacks = 100000;
    // What a page's host.log keeps for its result.
    static constexpr size_t kMaxLogBytes = 4 << 20;
    static constexpr size_t kMaxLogLines = 10000;

private:
    bool makeInstance(const PageObject& object);
    // An object of the document, or one the page adds: an instance when
    // the plug-in takes its type; false with a reason when it cannot be one.
    bool embed(const PageObject& object, std::string& error);
    // NPP_Destroy, then the instance goes.
    void destroyInstance(Instance& instance);
    // The instance and its handle go.
    void forget(Instance& instance);
    void finish(const std::string& value, const std::string& error);
    // host.element: the instance's script object, or null.
    JSValueRef element(const std::string& id);
    uint64_t keep(JSObjectRef function);
    void fire(uint64_t callback);
    void defineHostObject();

    static JSValueRef hostCall(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                               JSValueRef*);

    NPHost& m_host;
    const PageDescription m_description;
    const uint64_t m_generation;
    JSGlobalContextRef m_context = nullptr;
    std::unique_ptr<PageWatchdog> m_watchdog;
    std::unique_ptr<JSBridge> m_bridge;
    std::list<Instance> m_instances;
    std::map<uint64_t, JSObjectRef> m_callbacks;
    // The browser's own classes by name, held from before any page script.
    std::map<std::string, JSObjectRef> m_browserClasses;
    uint64_t m_nextCallback = 1;
    // The thread's timer of each callback that waits for one.
    std::map<uint64_t, uint64_t> m_timers;
    bool m_closed = false;

    std::mutex m_mutex;
    std::condition_variable m_finished;
    bool m_done = false;
    std::string m_value;
    std::string m_error;
    // host.log's lines, up to kMaxLogBytes and kMaxLogLines; the lines
    // beyond are counted.
    std::vector<std::string> m_log;
    size_t m_logBytes = 0;
    size_t m_logLeftOut = 0;
};

}  // namespace npapihost

#endif
