#ifndef QUORVEX_BASE_TRACEAREA_H
#define QUORVEX_BASE_TRACEAREA_H

#include <atomic>
#include <set>
#include <string>
#include <vector>

// One part of the runtime that writes log records, with an on/off switch
// that sinks consult and the groups an operator can switch it with. Areas are
// global objects with static storage duration, registered by name; the
// registry is created by the first area constructed, whatever the order of
// static initialisation.
class TraceArea {
public:
    // groups: names separated by "|", blanks trimmed; null, empty or a text
    // that begins with '0' gives none.
    TraceArea(const char* name, const char* groups);
    ~TraceArea();
    TraceArea(const TraceArea&) = delete;
    TraceArea& operator=(const TraceArea&) = delete;

    // The registered area of that name, with or without the prefix "TRACE_".
    static TraceArea* find(std::string name);
    // Every area when group is empty, else the areas of that group; by name.
    static std::vector<TraceArea*> getAreas(const std::string& group);
    // Every group that some area lists, each once, in byte order.
    static std::vector<std::string> getGroups();

    // Written by TraceAreas::apply and consoles, read by sinks on any thread.
    std::atomic<bool> enabled;
    const std::string name;
    std::vector<std::string> groups;
};

namespace quorvex {
namespace base {

using ::TraceArea;

// A set of areas parsed from a specification such as "media,-MEDIACONTROL"
// and applied to the areas' switches.
class TraceAreas {
public:
    enum Mode { Replace = 0, Enable = 1, Disable = 2 };

    // Notified after every apply, on the applying thread, with the listener
    // lock held: a listener must not add or remove listeners from there.
    // A derived class calls removeListener on itself first in its destructor.
    class Listener {
    public:
        Listener();
        virtual ~Listener();
        virtual void traceAreasChanged() = 0;
    };

    // Comma-separated words, each an area name (with or without "TRACE_"), a
    // group name or "all", optionally preceded by "-" to remove; later words
    // override earlier ones. ok turns false when a word names nothing; the
    // other words still count.
    static TraceAreas parse(const std::string& specification, bool* ok = nullptr);
    // Replace: the set's areas on, all others off; Enable: the set's areas
    // on; Disable: the set's areas off. Always true.
    bool apply(Mode mode) const;
    // The names of the switched-on areas joined by ",", in name order.
    static std::string enabledList();
    static void removeListener(Listener* listener);

    const std::set<TraceArea*>& areas() const { return m_areas; }

private:
    std::set<TraceArea*> m_areas;
};

}  // namespace base
}  // namespace quorvex

// Areas of the foundation library.
extern TraceArea TRACE_ASFDEMUX;
extern TraceArea TRACE_THREAD;
extern TraceArea TRACE_THREADPOOL;
extern TraceArea TRACE_VARIANT;
extern TraceArea TRACE_DNS_MANAGER;
extern TraceArea TRACE_MEDIAPLAYBACK;
extern TraceArea TRACE_CURL_MULTI_THREAD;
extern TraceArea TRACE_HTTP;
extern TraceArea TRACE_HTTPCONN;
extern TraceArea TRACE_HTTP_SERVICE_THREAD;
extern TraceArea TRACE_INSTRUMENTATION;
extern TraceArea TRACE_LOG;
extern TraceArea TRACE_TRACE;
extern TraceArea TRACE_MANIFESTCACHE;
extern TraceArea TRACE_MEDIACONTROL;
extern TraceArea TRACE_MEDIALISTENER;
extern TraceArea TRACE_MEDIASTARTUP;
extern TraceArea TRACE_STREAMERSLOG;
extern TraceArea TRACE_STREAMINGMANAGER;
extern TraceArea TRACE_STREAMINGSTAT;
extern TraceArea TRACE_SUBTITLEMANAGER;
extern TraceArea TRACE_TRICKPLAYMANAGER;
extern TraceArea TRACE_PLAYBACK_REPORTER;
extern TraceArea TRACE_IP_CONNECTIVITY_MANAGER;
extern TraceArea TRACE_NETWORK;
extern TraceArea TRACE_CRLOCSP;
extern TraceArea TRACE_CRYPTO;
extern TraceArea TRACE_SSL;
extern TraceArea TRACE_UI_SCRIPT;
extern TraceArea TRACE_RESOURCES;
extern TraceArea TRACE_HEARTBEAT;
extern TraceArea TRACE_PLAYDATA;
extern TraceArea TRACE_XML;
extern TraceArea TRACE_ZELP;
extern TraceArea TRACE_ZELPLOGGER;
extern TraceArea TRACE_ZELP_AUTH;
extern TraceArea TRACE_ZELP_REG;
extern TraceArea TRACE_ZEQ;
extern TraceArea TRACE_ZEQ_ZELPHANDLER;
extern TraceArea TRACE_EVENTCONNECTION;
extern TraceArea TRACE_CONFIGDATA;
extern TraceArea TRACE_DISK_STORE;
extern TraceArea TRACE_DNS_WORKER;
extern TraceArea TRACE_PERIODIC_WORKER;
extern TraceArea TRACE_SECURE_STORE;
extern TraceArea TRACE_STARTUP;
extern TraceArea TRACE_SYSTEM;

// Areas of the telnet console.
extern TraceArea TRACE_TELNET;

// Areas of the UI engine, the local HTTP bridge and the device layer.
extern TraceArea TRACE_DPI;
extern TraceArea TRACE_BUFFERMANAGER;
extern TraceArea TRACE_JAVASCRIPT;
extern TraceArea TRACE_UI_ENGINE;
extern TraceArea TRACE_VELMAR_ANIMATION;
extern TraceArea TRACE_VELMAR_DISK_CACHE;
extern TraceArea TRACE_VELMAR_FONTS;
extern TraceArea TRACE_VELMAR_GRAPHICS;
extern TraceArea TRACE_VELMAR_NETWORK;
extern TraceArea TRACE_VELMAR_NETWORK_CURL;
extern TraceArea TRACE_VELMAR_NETWORK_HST;
extern TraceArea TRACE_VELMAR_SCRIPT;
extern TraceArea TRACE_VELMAR_SURFACE;
extern TraceArea TRACE_VELMAR_TEXT;
extern TraceArea TRACE_VELMAR_WIDGET;
extern TraceArea TRACE_VELMAR_SAMPLE;
extern TraceArea TRACE_MONGOOSE;
extern TraceArea TRACE_MONGOOSE_PROXY;
extern TraceArea TRACE_MONGOOSE_REQUEST;
extern TraceArea TRACE_ZEQ_SIGNING;
extern TraceArea TRACE_PERFORMANCE;
extern TraceArea TRACE_VELMAR_HTTP;

// Areas of multi-device control.
extern TraceArea TRACE_TRELK;
extern TraceArea TRACE_TRELKLISTENER;
extern TraceArea TRACE_TRELK_MONGOOSE;
extern TraceArea TRACE_TRELK_MONGOOSE_REQUEST;
extern TraceArea TRACE_WEBSOCKET;

#endif
