#include "NPHost.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "CCDebug.h"
#include "CDAEBrowserAPI.h"
#include "HostLog.h"
#include "NPBrowserFunctions.h"
#include "Page.h"

namespace npapihost {

namespace {

std::atomic<NPHost*> g_host{nullptr};

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

std::vector<MimeType> parseMimeDescription(const std::string& description) {
    std::vector<MimeType> types;
    size_t start = 0;
    while (start <= description.size()) {
        size_t end = description.find(';', start);
        if (end == std::string::npos) end = description.size();
        const std::string entry = description.substr(start, end - start);
        const size_t first = entry.find(':');
        const size_t second = first == std::string::npos ? std::string::npos : entry.find(':', first + 1);
        MimeType type;
        type.type = entry.substr(0, first);
        if (first != std::string::npos) type.extensions = entry.substr(first + 1, second - first - 1);
        if (second != std::string::npos) type.description = entry.substr(second + 1);
        if (!type.type.empty()) types.push_back(type);
        start = end + 1;
    }
    return types;
}

std::string PageResult::toJson() const {
    std::string out = "{\"done\": " + std::string(done ? "true" : "false") +
                      ", \"timedOut\": " + (timedOut ? "true" : "false") +
                      ", \"value\": " + (value.empty() ? "null" : jsonText(value)) +
                      ", \"error\": " + jsonText(error) +
                      ", \"liveObjects\": " + std::to_string(liveObjects) +
                      ", \"offThreadCalls\": " + std::to_string(offThreadCalls) + ", \"log\": [";
    for (size_t i = 0; i < log.size(); ++i) out += (i ? ", " : "") + jsonText(log[i]);
    return out + "]}";
}

NPHost::NPHost() : m_thread(new PluginThread) {
    npn::fillTable(m_browserFuncs);
    std::memset(&m_pluginFuncs, 0, sizeof(m_pluginFuncs));
    m_pluginFuncs.size = sizeof(m_pluginFuncs);
    g_host.store(this);
    CCDebug::DebugIO.store(HostLog::instance().stream());
}

NPHost::~NPHost() {
    if (m_page) closePage();
    if (m_threadStuck) {
        CCDebug::DebugIO.store(nullptr);
        g_host.store(nullptr);
        (void)m_thread.release();
        return;
    }
    shutdown();
    CDAEBrowserAPI::Instance()->stop();
    m_thread.reset();
    CCDebug::DebugIO.store(nullptr);
    g_host.store(nullptr);
    if (m_library) dlclose(m_library);
}

NPHost* NPHost::current() {
    return g_host.load();
}

bool NPHost::load(const std::string& path, std::string& error) {
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library) {
        const char* reason = dlerror();
        error = "cannot load " + path + ": " + (reason ? reason : "unknown reason");
        return false;
    }
    PluginEntries entries;
    entries.getMIMEDescription =
        reinterpret_cast<NP_GetMIMEDescriptionFunc>(dlsym(m_library, "NP_GetMIMEDescription"));
    entries.getValue = reinterpret_cast<NP_GetValueFunc>(dlsym(m_library, "NP_GetValue"));
    entries.initialize = reinterpret_cast<NP_InitializeFunc>(dlsym(m_library, "NP_Initialize"));
    entries.shutdown = reinterpret_cast<NP_ShutdownFunc>(dlsym(m_library, "NP_Shutdown"));
    if (!entries.getMIMEDescription || !entries.getValue || !entries.initialize || !entries.shutdown) {
        error = path + " lacks one of NP_GetMIMEDescription, NP_GetValue, NP_Initialize and NP_Shutdown";
        return false;
    }
    attach(entries);
    return true;
}

void NPHost::attach(const PluginEntries& entries) {
    m_entries = entries;
}

NPError NPHost::initialize() {
    NPError result = NPERR_INVALID_PLUGIN_ERROR;
    if (!m_entries.initialize) return result;
    m_thread->call([&] { result = m_entries.initialize(&m_browserFuncs, &m_pluginFuncs); });
    m_initialized = result == NPERR_NO_ERROR;
    return result;
}

NPError NPHost::shutdown() {
    if (!m_initialized || !m_entries.shutdown) return NPERR_NO_ERROR;
    m_initialized = false;
    NPError result = NPERR_GENERIC_ERROR;
    m_thread->call([&] { result = m_entries.shutdown(); });
    return result;
}

std::string NPHost::mimeDescription() {
    if (!m_entries.getMIMEDescription) return std::string();
    std::string description;
    m_thread->call([&] {
        const char* text = m_entries.getMIMEDescription();
        description = text ? text : "";
    });
    return description;
}

NPError NPHost::pluginValue(NPPVariable variable, void* value) {
    NPError result = NPERR_INVALID_PLUGIN_ERROR;
    if (m_entries.getValue) m_thread->call([&] { result = m_entries.getValue(nullptr, variable, value); });
    return result;
}

bool NPHost::openPage(const PageDescription& description, std::string& error) {
    if (m_page) {
        error = "a page is open already";
        return false;
    }
    m_page.reset(new Page(*this, description, ++m_pageGeneration));
    // The open's outcome is the task's own: a task that did not end in time
    // (a plug-in's instance that waits on its framework) ends later.
    struct Opening {
        bool opened = false;
        std::string error;
    };
    const auto opening = std::make_shared<Opening>();
    Page* page = m_page.get();
    if (!m_thread->call([page, opening] { opening->opened = page->open(opening->error); })) {
        // The thread is still in the page, which stays with it.
        m_threadStuck = true;
        (void)m_page.release();
        error = "the plug-in thread did not answer";
        return false;
    }
    if (!opening->opened) {
        error = opening->error;
        closePage();
    }
    return opening->opened;
}

std::string NPHost::evaluate(const std::string& script) {
    if (!m_page) return "!no page is open";
    // The task's own, as for the open.
    const auto result = std::make_shared<std::string>();
    Page* page = m_page.get();
    if (!m_thread->call([page, script, result] { *result = page->evaluate(script); }))
        return "!the plug-in thread did not answer";
    return *result;
}

bool NPHost::waitDone(int timeoutMs) {
    return m_page && m_page->waitDone(timeoutMs);
}

PageResult NPHost::closePage() {
    PageResult result;
    if (!m_page) return result;
    // A script that still runs ends, so that the close finds the thread;
    // the task may run after the wait gave up: it holds the page itself.
    Page* open = m_page.get();
    open->endScript();
    const bool closed = m_thread->call([open] { open->close(); });
    result = m_page->result();
    if (!closed) result.error = "the plug-in thread did not answer";
    result.liveObjects = liveObjects();
    result.offThreadCalls = offThreadCalls();
    if (!closed) {
        // The thread may still be in the page.
        m_threadStuck = true;
        (void)m_page.release();
    }
    m_page.reset();
    return result;
}

PageResult NPHost::runPage(const PageDescription& description) {
    std::string error;
    if (!openPage(description, error)) {
        PageResult result;
        result.error = error;
        return result;
    }
    // The page's time runs from here, whatever its script does.
    Page* open = m_page.get();
    const std::string script = description.script;
    m_thread->post([open, script] { open->run(script); });
    const bool done = waitDone(description.timeoutMs);
    PageResult result = closePage();
    result.timedOut = !done;
    return result;
}

NPP NPHost::instance(const std::string& objectId) {
    Instance* instance = m_page ? m_page->find(objectId) : nullptr;
    return instance ? instance->npp : nullptr;
}

int NPHost::liveObjects() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_objects.size());
}

int NPHost::offThreadCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_offThread.size());
}

std::vector<std::string> NPHost::offThreadFunctions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offThread;
}

bool NPHost::checkThread(const char* function) {
    if (m_thread->isCurrent()) return true;
    HostLog::instance().write(std::string(function) + " called off the plug-in thread");
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offThread.push_back(function);
    return false;
}

void NPHost::setException(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_exception = message;
    m_hasException = true;
}

bool NPHost::takeException(std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_hasException) return false;
    message = m_exception;
    m_hasException = false;
    return true;
}

void NPHost::objectMade(NPObject* object, NPP owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_objects[object] = owner;
}

bool NPHost::objectGone(NPObject* object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.erase(object) != 0;
}

bool NPHost::objectAlive(NPObject* object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_objects.count(object) != 0;
}

std::vector<NPObject*> NPHost::objectsOf(NPP owner) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<NPObject*> objects;
    for (const auto& entry : m_objects)
        if (entry.second == owner) objects.push_back(entry.first);
    return objects;
}

}  // namespace npapihost
