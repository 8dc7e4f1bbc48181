#ifndef NPAPI_NPHOST_H
#define NPAPI_NPHOST_H

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "InstanceHandles.h"
#include "PageDescription.h"
#include "PluginThread.h"
#include "npfunctions.h"

namespace npapihost {

class Page;

// One entry of a plug-in's MIME description ("type:extensions:description").
struct MimeType {
    std::string type;
    std::string extensions;
    std::string description;
};
std::vector<MimeType> parseMimeDescription(const std::string& description);

// The library entry points of a plug-in.
struct PluginEntries {
    NP_GetMIMEDescriptionFunc getMIMEDescription = nullptr;
    NP_GetValueFunc getValue = nullptr;
    NP_InitializeFunc initialize = nullptr;
    NP_ShutdownFunc shutdown = nullptr;
};

// What a page left behind.
struct PageResult {
    bool done = false;             // the page called host.done or host.fail
    bool timedOut = false;         // it did neither in its time
    std::string value;             // the JSON text of host.done's value
    std::string error;             // host.fail's text, an uncaught exception, or why the page did not open
    std::vector<std::string> log;  // host.log's lines
    int liveObjects = 0;           // NPObjects alive after the unload
    int offThreadCalls = 0;        // browser functions called off the plug-in thread
    std::string toJson() const;
};

// The stand-in browser for NPAPI plug-ins. It loads one plug-in (dlopen, or
// entry points linked into the program), hands it a full browser function
// table, and runs pages on one plug-in thread: each embedded object becomes
// an instance (NPP_New, NPP_SetWindow), and the page's script runs on the
// script engine with the instances' script objects bridged to script
// objects and back. Every browser function but NPN_PluginThreadAsyncCall
// checks that it runs on the plug-in thread: a call from elsewhere fails and
// is counted. The host counts the NPObjects alive. One host at a time per
// process; one page at a time per host.
class NPHost {
public:
    // The most objects a page may hold at once, added ones included.
    static constexpr size_t kMaxObjects = 256;

    // answerMs: how long the host waits for the plug-in thread to answer
    // one of its calls (an entry point, an open, a close).
    explicit NPHost(int answerMs = PluginThread::kAnswerMs);
    // Closes an open page, shuts the plug-in down and unloads it; with the
    // plug-in thread stuck, leaves all of it as it is (the process ends).
    ~NPHost();
    NPHost(const NPHost&) = delete;
    NPHost& operator=(const NPHost&) = delete;

    static NPHost* current();

    // dlopen and the four entry points; false with a reason.
    bool load(const std::string& path, std::string& error);
    // A plug-in linked into the program.
    void attach(const PluginEntries& entries);
    // The entry points, each on the plug-in thread. One that does not
    // return within the host's wait fails (NPERR_GENERIC_ERROR, an empty
    // description) and leaves the thread stuck in it (pluginThreadStuck):
    // the host calls nothing of the plug-in's again.
    // NP_Initialize with this host's tables.
    NPError initialize();
    // NP_Shutdown, once.
    NPError shutdown();
    std::string mimeDescription();
    // NP_GetValue; value gets what the plug-in wrote once it returned.
    NPError pluginValue(NPPVariable variable, void* value);

    const PluginEntries& entries() const { return m_entries; }
    // The table this host hands out (full size, this host's version).
    const NPNetscapeFuncs& browserFuncs() const { return m_browserFuncs; }
    // What the plug-in filled in at NP_Initialize.
    NPPluginFuncs& pluginFuncs() { return m_pluginFuncs; }
    PluginThread& thread() { return *m_thread; }
    // The handles of the pages' instances (plug-in thread, but serialOf).
    InstanceHandles& handles() { return m_handles; }

    // Opens the page on the plug-in thread: context, document, instances;
    // its script does not run. False with a reason; an open the thread does
    // not finish in 30 s (instances that wait on their framework) leaves the
    // thread stuck in it (pluginThreadStuck).
    bool openPage(const PageDescription& page, std::string& error);
    // Runs script in the open page on the plug-in thread: the JSON text of
    // its value ("undefined" for none), or "!" and the message of what it
    // threw.
    std::string evaluate(const std::string& script);
    // Waits until the page calls host.done or host.fail; false after timeoutMs.
    bool waitDone(int timeoutMs);
    // Unloads the page: every instance destroyed, the script objects let go.
    PageResult closePage();
    // openPage, its script, waitDone for its time, closePage.
    PageResult runPage(const PageDescription& page);
    // The plug-in thread did not answer a call (an entry point, the page's
    // open or close): it may still run in the page, the plug-in and this
    // host, none of which may go away while the process lives.
    bool pluginThreadStuck() const { return m_threadStuck.load(); }
    // The open page's instance of an object, for tests that call the
    // plug-in's handlers themselves (plug-in thread only); null for none.
    NPP instance(const std::string& objectId);

    int liveObjects();
    int offThreadCalls();
    std::vector<std::string> offThreadFunctions();

    // Host side of the browser functions.
    // False (and counted) off the plug-in thread.
    bool checkThread(const char* function);
    Page* page() { return m_page.get(); }
    void setException(const std::string& message);
    // The exception a plug-in set since the last take; false for none.
    bool takeException(std::string& message);
    // Bookkeeping of the NPObjects made through NPN_CreateObject.
    void objectMade(NPObject* object, NPP owner);
    bool objectGone(NPObject* object);
    bool objectAlive(NPObject* object);
    std::vector<NPObject*> objectsOf(NPP owner);

private:
    // Whether the thread answered; marks it stuck when not.
    bool answered(bool answered);

    const int m_answerMs;
    InstanceHandles m_handles{kMaxObjects};
    std::unique_ptr<PluginThread> m_thread;
    void* m_library = nullptr;
    PluginEntries m_entries;
    bool m_initialized = false;
    NPNetscapeFuncs m_browserFuncs;
    NPPluginFuncs m_pluginFuncs;
    std::unique_ptr<Page> m_page;
    // Set by the caller whose wait gave up, read also by the plug-in thread
    // (a page's open that goes on after its caller stopped waiting).
    std::atomic<bool> m_threadStuck{false};
    uint64_t m_pageGeneration = 0;

    std::mutex m_mutex;
    std::map<NPObject*, NPP> m_objects;
    std::vector<std::string> m_offThread;
    std::string m_exception;
    bool m_hasException = false;
};

}  // namespace npapihost

#endif
