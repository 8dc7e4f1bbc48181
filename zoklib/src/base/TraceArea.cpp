#include "TraceArea.h"

#include <algorithm>
#include <map>

#include "Mutex.h"
#include "StringTokenizer.h"

using quorvex::base::StringTokenizer;

namespace {

// Zero before any code runs, so that the first area of any source file can
// create the registry during static initialisation.
std::map<std::string, TraceArea*>* registry = nullptr;

constexpr char kPrefix[] = "TRACE_";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;

}  // namespace

TraceArea::TraceArea(const char* areaName, const char* groupList) : enabled(false), name(areaName) {
    if (groupList && groupList[0] && groupList[0] != '0') {
        std::vector<std::string> pieces;
        StringTokenizer::tokenize(groupList, pieces, "|");
        for (const std::string& piece : pieces) groups.push_back(StringTokenizer::trim(piece, " \t"));
    }
    if (!registry) registry = new std::map<std::string, TraceArea*>;
    (*registry)[name] = this;
}

TraceArea::~TraceArea() {
    if (!registry) return;
    registry->erase(name);
    if (registry->empty()) {
        delete registry;
        registry = nullptr;
    }
}

TraceArea* TraceArea::find(std::string areaName) {
    if (!registry) return nullptr;
    if (areaName.compare(0, kPrefixLength, kPrefix) == 0) areaName.erase(0, kPrefixLength);
    auto it = registry->find(areaName);
    return it == registry->end() ? nullptr : it->second;
}

std::vector<TraceArea*> TraceArea::getAreas(const std::string& group) {
    std::vector<TraceArea*> result;
    if (!registry) return result;
    for (const auto& entry : *registry) {
        const std::vector<std::string>& groups = entry.second->groups;
        if (group.empty() || std::find(groups.begin(), groups.end(), group) != groups.end())
            result.push_back(entry.second);
    }
    return result;
}

std::vector<std::string> TraceArea::getGroups() {
    std::set<std::string> names;
    if (registry)
        for (const auto& entry : *registry)
            names.insert(entry.second->groups.begin(), entry.second->groups.end());
    return std::vector<std::string>(names.begin(), names.end());
}

namespace quorvex {
namespace base {
namespace {

// Built on first use, so listeners of any source file may register during
// static initialisation.
Mutex& listenerMutex() {
    static Mutex mutex(MutexRank_TraceAreaListeners, "TraceAreaListeners");
    return mutex;
}

std::set<TraceAreas::Listener*>& listeners() {
    static std::set<TraceAreas::Listener*> set;
    return set;
}

}  // namespace

TraceAreas::Listener::Listener() {
    ScopedMutex lock(listenerMutex());
    listeners().insert(this);
}

TraceAreas::Listener::~Listener() {
    removeListener(this);
}

void TraceAreas::removeListener(Listener* listener) {
    ScopedMutex lock(listenerMutex());
    listeners().erase(listener);
}

TraceAreas TraceAreas::parse(const std::string& specification, bool* ok) {
    if (ok) *ok = true;
    TraceAreas result;
    const std::vector<TraceArea*> all = TraceArea::getAreas(std::string());
    std::vector<std::string> words;
    StringTokenizer::tokenize(specification, words, ",");
    for (const std::string& word : words) {
        const bool remove = word[0] == '-';
        const std::string name = remove ? word.substr(1) : word;
        auto change = [&](TraceArea* area) {
            if (remove)
                result.m_areas.erase(area);
            else
                result.m_areas.insert(area);
        };
        if (TraceArea* area = TraceArea::find(name)) {
            change(area);
            continue;
        }
        bool named = false;
        for (TraceArea* area : all) {
            const std::vector<std::string>& groups = area->groups;
            if (name == "all" || std::find(groups.begin(), groups.end(), name) != groups.end()) {
                change(area);
                named = true;
            }
        }
        if (!named && ok) *ok = false;
    }
    return result;
}

bool TraceAreas::apply(Mode mode) const {
    if (mode == Replace)
        for (TraceArea* area : TraceArea::getAreas(std::string())) area->enabled = false;
    for (TraceArea* area : m_areas) area->enabled = mode != Disable;
    ScopedMutex lock(listenerMutex());
    for (Listener* listener : listeners()) listener->traceAreasChanged();
    return true;
}

std::string TraceAreas::enabledList() {
    std::string list;
    for (TraceArea* area : TraceArea::getAreas(std::string())) {
        if (!area->enabled) continue;
        if (!list.empty()) list += ',';
        list += area->name;
    }
    return list;
}

}  // namespace base
}  // namespace quorvex

// Areas of the foundation library.
TraceArea TRACE_ASFDEMUX("ASFDEMUX", "asf");
TraceArea TRACE_THREAD("THREAD", "base");
TraceArea TRACE_THREADPOOL("THREADPOOL", "base");
TraceArea TRACE_VARIANT("VARIANT", "base");
TraceArea TRACE_DNS_MANAGER("DNS_MANAGER", "dns|network");
TraceArea TRACE_MEDIAPLAYBACK("MEDIAPLAYBACK", "dpi|media");
TraceArea TRACE_CURL_MULTI_THREAD("CURL_MULTI_THREAD", "http");
TraceArea TRACE_HTTP("HTTP", "http");
TraceArea TRACE_HTTPCONN("HTTPCONN", "http");
TraceArea TRACE_HTTP_SERVICE_THREAD("HTTP_SERVICE_THREAD", "http");
TraceArea TRACE_INSTRUMENTATION("INSTRUMENTATION", "instrumentation");
TraceArea TRACE_LOG("LOG", "log");
TraceArea TRACE_TRACE("TRACE", "log");
TraceArea TRACE_MANIFESTCACHE("MANIFESTCACHE", "media");
TraceArea TRACE_MEDIACONTROL("MEDIACONTROL", "media");
TraceArea TRACE_MEDIALISTENER("MEDIALISTENER", "media");
TraceArea TRACE_MEDIASTARTUP("MEDIASTARTUP", "media");
TraceArea TRACE_STREAMERSLOG("STREAMERSLOG", "media");
TraceArea TRACE_STREAMINGMANAGER("STREAMINGMANAGER", "media");
TraceArea TRACE_STREAMINGSTAT("STREAMINGSTAT", "media");
TraceArea TRACE_SUBTITLEMANAGER("SUBTITLEMANAGER", "media");
TraceArea TRACE_TRICKPLAYMANAGER("TRICKPLAYMANAGER", "media");
TraceArea TRACE_PLAYBACK_REPORTER("PLAYBACK_REPORTER", "media|log");
TraceArea TRACE_IP_CONNECTIVITY_MANAGER("IP_CONNECTIVITY_MANAGER", "net");
TraceArea TRACE_NETWORK("NETWORK", "network");
TraceArea TRACE_CRLOCSP("CRLOCSP", "security");
TraceArea TRACE_CRYPTO("CRYPTO", "security");
TraceArea TRACE_SSL("SSL", "security");
TraceArea TRACE_UI_SCRIPT("UI_SCRIPT", "ui|velmar");
TraceArea TRACE_RESOURCES("RESOURCES", "ui|zeqd");
TraceArea TRACE_HEARTBEAT("HEARTBEAT", "zelp|protocol");
TraceArea TRACE_PLAYDATA("PLAYDATA", "zelp|protocol");
TraceArea TRACE_XML("XML", "zelp|protocol");
TraceArea TRACE_ZELP("ZELP", "zelp|protocol");
TraceArea TRACE_ZELPLOGGER("ZELPLOGGER", "zelp|protocol");
TraceArea TRACE_ZELP_AUTH("ZELP_AUTH", "zelp|protocol");
TraceArea TRACE_ZELP_REG("ZELP_REG", "zelp|protocol");
TraceArea TRACE_ZEQ("ZEQ", "zeq");
TraceArea TRACE_ZEQ_ZELPHANDLER("ZEQ_ZELPHANDLER", "zeq|zelp");
TraceArea TRACE_EVENTCONNECTION("EVENTCONNECTION", "zeq|zeqd");
TraceArea TRACE_CONFIGDATA("CONFIGDATA", "0");
TraceArea TRACE_DISK_STORE("DISK_STORE", "0");
TraceArea TRACE_DNS_WORKER("DNS_WORKER", "0");
TraceArea TRACE_PERIODIC_WORKER("PERIODIC_WORKER", "0");
TraceArea TRACE_SECURE_STORE("SECURE_STORE", "0");
TraceArea TRACE_STARTUP("STARTUP", "0");
TraceArea TRACE_SYSTEM("SYSTEM", "0");

// Areas of the telnet console.
TraceArea TRACE_TELNET("TELNET", "0");

// Areas of the UI engine, the local HTTP bridge and the device layer.
TraceArea TRACE_DPI("DPI", "dpi");
TraceArea TRACE_BUFFERMANAGER("BUFFERMANAGER", "dpi|media");
TraceArea TRACE_JAVASCRIPT("JAVASCRIPT", "ui|velmar");
TraceArea TRACE_UI_ENGINE("UI_ENGINE", "ui|velmar");
TraceArea TRACE_VELMAR_ANIMATION("VELMAR_ANIMATION", "ui|velmar");
TraceArea TRACE_VELMAR_DISK_CACHE("VELMAR_DISK_CACHE", "ui|velmar");
TraceArea TRACE_VELMAR_FONTS("VELMAR_FONTS", "ui|velmar");
TraceArea TRACE_VELMAR_GRAPHICS("VELMAR_GRAPHICS", "ui|velmar");
TraceArea TRACE_VELMAR_NETWORK("VELMAR_NETWORK", "ui|velmar");
TraceArea TRACE_VELMAR_NETWORK_CURL("VELMAR_NETWORK_CURL", "ui|velmar");
TraceArea TRACE_VELMAR_NETWORK_HST("VELMAR_NETWORK_HST", "ui|velmar");
TraceArea TRACE_VELMAR_SCRIPT("VELMAR_SCRIPT", "ui|velmar");
TraceArea TRACE_VELMAR_SURFACE("VELMAR_SURFACE", "ui|velmar");
TraceArea TRACE_VELMAR_TEXT("VELMAR_TEXT", "ui|velmar");
TraceArea TRACE_VELMAR_WIDGET("VELMAR_WIDGET", "ui|velmar");
TraceArea TRACE_VELMAR_SAMPLE("VELMAR_SAMPLE", "velmar");
TraceArea TRACE_MONGOOSE("MONGOOSE", "zeqd|zeq");
TraceArea TRACE_MONGOOSE_PROXY("MONGOOSE_PROXY", "zeqd|zeq");
TraceArea TRACE_MONGOOSE_REQUEST("MONGOOSE_REQUEST", "zeqd|zeq");
TraceArea TRACE_ZEQ_SIGNING("ZEQ_SIGNING", "zeq|zeqd");
TraceArea TRACE_PERFORMANCE("PERFORMANCE", "0");
TraceArea TRACE_VELMAR_HTTP("VELMAR_HTTP", "0");

// Areas of multi-device control.
TraceArea TRACE_TRELK("TRELK", "trelk");
TraceArea TRACE_TRELKLISTENER("TRELKLISTENER", "trelk");
TraceArea TRACE_TRELK_MONGOOSE("TRELK_MONGOOSE", "trelk");
TraceArea TRACE_TRELK_MONGOOSE_REQUEST("TRELK_MONGOOSE_REQUEST", "trelk");
TraceArea TRACE_WEBSOCKET("WEBSOCKET", "trelk");
