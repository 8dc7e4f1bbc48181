#include "ScriptEngine.h"

#include <malloc.h>

#include "AppConfiguration.h"
#include "BridgeScripts.h"
#include "Deadline.h"
#include "JSCGCTimer.h"
#include "JSCPumpTimer.h"
#include "LocalUrls.h"
#include "Log.h"
#include "MutexRank.h"
#include "NetworkErrorCode.h"
#include "QuorvexJSC.h"
#include "ResourceCache.h"
#include "ScriptEngineLoadRequest.h"
#include "ScriptWatchdog.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "VelmarEntry.h"
#include "VelmarEventConnectionJSC.h"
#include "ZEQ.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Load flags of the resource cache: wait, skip the memory cache, apply the
// insecure-request check.
constexpr uint32_t kBridgeLoadFlags = 7;
constexpr uint32_t kPageLoadFlags = 4;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool hasScheme(const std::string& name) {
    return name.find("://") != std::string::npos;
}

// One context group (and so one engine VM) for the process, held until exit:
// each page still gets a fresh context with its own global object, but the
// VM is never destroyed while the program runs. Destroying it runs the
// engine's own teardown of shared state, which is both slow and, in the
// sanitizer builds, reported as a type error in the standard library's
// reference counting that the engine and this program share.
// Its promise jobs are held for the ends of the UI's calls into the engine
// (ScopedCurrentContext), where they run as one script the watchdog ends.
JSContextGroupRef processContextGroup() {
    static JSContextGroupRef group = [] {
        JSContextGroupRef made = Quorvex_JSContextGroupCreate();
        if (!Quorvex_HoldMicrotasks(made))
            base::Log::warn(TRACE_UI_ENGINE,
                            "The script engine cannot hold its promise jobs: a page whose jobs never end "
                            "cannot be ended");
        return made;
    }();
    return group;
}

// A collection from the UI loop itself. The collector takes whatever the
// UI thread's stack holds that looks like a pointer to a script object as
// in use: deep in the replacing of a page, that stack still holds pointers
// into the page just released, which would stay.
class CollectEvent : public VelmarEvent {
public:
    explicit CollectEvent(std::weak_ptr<ScriptEngine> engine) : m_engine(std::move(engine)) {}
    void run() override {
        if (std::shared_ptr<ScriptEngine> engine = m_engine.lock()) engine->garbageCollect();
    }
    std::string describe() const override { return "ScriptEngine::CollectEvent"; }

private:
    std::weak_ptr<ScriptEngine> m_engine;
};

}  // namespace

int* scriptHeapSizeCell = nullptr;

const char* ScriptEngine::networkErrorDescription(int32_t kind) {
    switch (kind) {
        case Pending:
            return "Pending";
        case HttpError:
            return "HttpError";
        case NotSecureError:
            return "NotSecureError";
        case FileAccessError:
            return "FileAccessError";
        case DataUriError:
            return "DataUriError";
        case DnsError:
            return "DnsError";
        case ConnectError:
            return "ConnectError";
        case TimeoutError:
            return "TimeoutError";
        case SslHandshakeError:
            return "SslHandshakeError";
        case SslCaCertError:
            return "SslCaCertError";
        case SslCaCertFileError:
            return "SslCaCertFileError";
        case CertStatusError:
            return "CertStatusError";
        case SendError:
            return "SendError";
        case RecvError:
            return "RecvError";
        case NetworkError:
            return "NetworkError";
        default:
            return "unknown error";
    }
}

std::string ScriptEngine::localScriptUrl(const std::string& path) {
    return "http://" + AppConfiguration::localControlHost + path;
}

ScriptEngine::ScriptEngine()
    : m_watchdog(std::make_unique<ScriptWatchdog>(
          static_cast<uint64_t>(VelmarConfiguration::values.scriptMemoryBudget) * 1024 * 1024,
          VelmarConfiguration::values.scriptTimeLimit)),
      m_listenersMutex(MutexRank_VelmarDebuggerListenersMutex, "VelmarDebuggerListenersMutex") {}

ScriptEngine::~ScriptEngine() {
    stop();
    terminateJSCScavengeThread();
}

void ScriptEngine::start() {
    if (m_started) return;
    m_started = true;
    BridgeScripts::registerResources();
    createContext();
    loadBridgeScript("/js/QuorvexBridge.js");
    static const char kSetup[] = "zoka.setupBackchannel()";
    noteSource("ScriptEngine::start");
    evaluate(kSetup, sizeof kSetup - 1, "ScriptEngine::start", nullptr);
    loadBridgeScript("/js/PartnerBridge.js");
}

void ScriptEngine::stop() {
    m_pendingLoads.clear();
    if (!m_started) return;
    static const char kShutdown[] = "zoka.shutdownBackchannel()";
    evaluate(kShutdown, sizeof kShutdown - 1, "ScriptEngine::stop", nullptr);
    destroyContext();
    m_started = false;
}

void ScriptEngine::restart() {
    stop();
    start();
}

void ScriptEngine::createContext() {
    // The cell the local HTTP bridge's memory page reads: the heap size the
    // deliveries measure.
    scriptHeapSizeCell = VelmarEventConnectionJSC::scriptHeapSize();
    Quorvex_JSCInitializeThreading();
    Quorvex_WTFInitializeMainThread();
    m_jsc.reset(new JSCState(this));
    JSCState* state = m_jsc.get();
    state->contextGroup = JSContextGroupRetain(processContextGroup());
    state->context = JSGlobalContextCreateInGroup(state->contextGroup, nullptr);
    ScopedCurrentContext current(state->context);
    if (m_savedDebuggerState != -1) {
        Quorvex_RestoreDebuggerState(state->context, m_savedDebuggerState);
        m_savedDebuggerState = -1;
        // Breakpoints came over from the last context: its scripts must be
        // able to stop.
        m_instrumentScripts = true;
    }
    // Stops are not handled yet: no callback, so the script never waits.
    Quorvex_SetBreakpointCallback(state->context, &ScriptEngine::breakpointCallback, state);
    state->globalObject = JSContextGetGlobalObject(state->context);
    JSObjectSetPrivate(state->globalObject, state);

    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.staticFunctions = platformFunctions();
    JSClassRef platformClass = JSClassCreate(&definition);
    JSObjectRef platform = JSObjectMake(state->context, platformClass, state);
    state->platformObject = ProtectedJSValue(platform);
    JSClassRelease(platformClass);
    JSObjectSetPrivate(platform, state);
    JSStringRef name = JSStringCreateWithUTF8CString("zoka_platform");
    JSObjectSetProperty(state->context, state->globalObject, name, platform, kJSPropertyAttributeNone,
                        nullptr);
    JSStringRelease(name);

    state->gcInterval = VelmarConfiguration::values.garbageCollectTimeout;
    if (state->gcInterval != -1) {
        state->gcTimer = std::make_shared<JSCGCTimer>(state, JSCGCTimer::kFirstInterval);
        state->gcTimer->start();
    }
    state->pumpTimer = std::make_shared<JSCPumpTimer>(state);
    state->pumpTimer->start();
    m_watchdog->install(state->contextGroup);
    if (!m_watchdog->guardAllocations(state->context))
        base::Log::warn(TRACE_UI_ENGINE, "The page's large allocations could not be guarded");
    state->watchdogTimer = std::make_shared<ScriptWatchdogTimer>(this);
    state->watchdogTimer->start();
    // A page was replaced: what it held goes at once, not at the next
    // timed collection, before the new page takes memory of its own (the
    // memory budget would count what the old page left against the new
    // one).
    if (m_contextGeneration != 0) collectOnTheNextPass();
}

void ScriptEngine::destroyContext() {
    if (!m_started || !m_jsc) return;
    releaseStops();
    m_continuedStops = 0;
    ++m_contextGeneration;
    JSCState* state = m_jsc.get();
    if (state->gcTimer) state->gcTimer->stop();
    if (state->pumpTimer) state->pumpTimer->stop();
    if (state->watchdogTimer) state->watchdogTimer->stop();
    std::shared_ptr<VelmarEventConnectionJSC> connection;
    {
        base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
        ScopedCurrentContext current(state->context);
        m_savedDebuggerState = Quorvex_SaveDebuggerState(state->context);
        Quorvex_ResetDebugger(state->context);
        state->platformObject.reset();
        connection = state->jsConnection;
        if (connection) connection->detach();
        // The hub's and the close's waits run without the connection
        // mutex held by this thread's scope below: take them out of it.
    }
    if (connection) {
        if (zeq::ZEQ* hub = zeq::ZEQ::instance()) hub->removeEventConnection(connection);
        connection->close();
    }
    {
        base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
        ScopedCurrentContext current(state->context);
        state->jsConnection.reset();
        connection.reset();
        JSObjectSetPrivate(state->globalObject, nullptr);
        JSContextGroupRelease(state->contextGroup);
        JSGlobalContextRelease(state->context);
        m_jsc.reset();
        m_watchdog->uninstall();
    }
}

void ScriptEngine::loadBridgeScript(const std::string& path) {
    auto request = std::make_shared<ScriptEngineLoadRequest>(localScriptUrl(path), false);
    m_pendingLoads.insert(request.get());
    ResourceCache::instance()->load(request, kBridgeLoadFlags);
}

void ScriptEngine::load(const std::string& url) {
    stop();
    if (url.empty()) {
        start();
        return;
    }
    if (endsWith(url, ".htm") || endsWith(url, ".html")) {
        if (isLocalBackendUrl(url)) return;
        base::Variant data;
        data["ERROR_CATEGORY"] = "URL";
        data["ERROR_CODE"] = static_cast<long long>(-1);
        data["ERROR_DESCRIPTION"] = "Requesting an HTML page in a JS-only environment";
        data["ERROR_URL"] = url;
        data["ERROR_FRAME_URL"] = frameUrl();
        showError(data);
        return;
    }
    auto request = std::make_shared<ScriptEngineLoadRequest>(url, true);
    m_pendingLoads.insert(request.get());
    ResourceCache::instance()->load(request, kPageLoadFlags);
    start();
}

void ScriptEngine::loadFinished(ScriptEngineLoadRequest& request,
                                const std::shared_ptr<ResourceResponse>& response, ResourceSource source) {
    if (!isPending(&request) || source == ResourceSourceRefresh) return;
    m_pendingLoads.erase(&request);
    start();
    int32_t status = 0;
    int32_t errorCode = 0;
    std::string responseUrl;
    bool liveRequest = false;
    int32_t kind = 0;
    std::shared_ptr<Program> program;
    base::DataBuffer data;
    {
        base::ScopedMutex lock(response->mutex);
        status = response->status;
        errorCode = response->errorCode;
        responseUrl = response->finalUrl.empty() ? response->url : response->finalUrl;
        if (std::shared_ptr<ResourceResponse::Request> fetch = response->request.lock()) {
            liveRequest = true;
            kind = fetch->errorCode;
        }
        if (response->type() == ResourceTypeScript)
            program = static_cast<ResourceResponseScript*>(response.get())->program;
        else
            data = response->data;
    }
    VelmarApplication* application = VelmarApplication::instance();
    if (request.isPage && application && responseUrl != application->currentUrl())
        application->setUrl(responseUrl);
    processEvents();

    base::Variant error;
    if (status >= 200 && status <= 299) {
        base::Variant exception;
        if (response->type() == ResourceTypeScript) {
            if (program) evaluateProgram(program, &exception);
        } else {
            noteSource(request.url);
            evaluate(reinterpret_cast<const char*>(data.data()), static_cast<size_t>(data.size()),
                     request.url, &exception);
        }
        if (exception.isNull() || checkWatchdog()) return;
        error["ERROR_CATEGORY"] = "Script";
        error["ERROR_STATUS_CODE"] = static_cast<long long>(-1);
        error["ERROR_CODE"] = static_cast<long long>(errorCode);
        error["ERROR_GROUP"] = static_cast<long long>(net::networkErrorGroup(errorCode));
        error["ERROR_DESCRIPTION"] = "Exception was thrown while evaluating JS";
        error["ERROR_URL"] = request.url;
        error["ERROR_FRAME_URL"] = frameUrl();
        base::Log::Message record(TRACE_UI_ENGINE, 50, "networkerror");
        record.marked = true;
        record.text = "Critical Network request failed url=" + request.url +
                      " errorCode=" + std::to_string(errorCode) + " " + exception.toString(true) + " " +
                      error.toString(true);
        record.send();
        showError(error);
        return;
    }
    if (!request.isPage) return;
    error["ERROR_CATEGORY"] = "Network";
    error["ERROR_STATUS_CODE"] = static_cast<long long>(status);
    error["ERROR_CODE"] = static_cast<long long>(errorCode);
    error["ERROR_GROUP"] = static_cast<long long>(net::networkErrorGroup(errorCode));
    error["ERROR_DESCRIPTION"] = liveRequest ? networkErrorDescription(kind) : "CachedError";
    error["ERROR_URL"] = request.url;
    error["ERROR_FRAME_URL"] = frameUrl();
    base::Log::Message record(TRACE_UI_ENGINE, 50, "networkerror");
    record.marked = true;
    record.text = "2 Critical Network request failed url=" + request.url +
                  " errorCode=" + std::to_string(errorCode) + " " + error.toString(true);
    record.send();
    showError(error);
}

std::string ScriptEngine::frameUrl() const {
    VelmarApplication* application = VelmarApplication::instance();
    return application ? application->currentUrl() : std::string();
}

void ScriptEngine::showError(const base::Variant& data) {
    // The error page restarts the engine, which loads the bridge scripts
    // again: one that throws every time must not show the page forever.
    if (m_showingError) {
        base::Log::error(TRACE_UI_ENGINE, "Error while showing the error page: %s", data.toString().c_str());
        return;
    }
    m_showingError = true;
    if (VelmarApplication* application = VelmarApplication::instance()) application->showErrorPage(data);
    m_showingError = false;
}

base::Variant ScriptEngine::evaluate(const char* text, size_t length, const std::string& sourceName,
                                     base::Variant* exception, int depth) {
    if (!m_started || !m_jsc || !text || length == 0) return base::Variant();
    JSCState* state = m_jsc.get();
    ScopedCurrentContext current(state->context);
    JSStringRef script = Quorvex_JSStringCreate(text, length);
    JSStringRef source = Quorvex_JSStringCreate(sourceName.data(), sourceName.size());
    JSValueRef thrown = nullptr;
    JSValueRef value = nullptr;
    if (state->pauseDepth != 0)
        Quorvex_EvaluateAtBreakpoint(state->context, script, &value, &thrown);
    else if (m_instrumentScripts)
        value = Quorvex_EvaluateScript(state->context, script, state->globalObject, source, 1, &thrown);
    else
        value = JSEvaluateScript(state->context, script, state->globalObject, source, 0, &thrown);
    JSValueRef ignored = nullptr;
    base::Variant result = jsToVariant(value, &ignored, depth);
    JSStringRelease(script);
    JSStringRelease(source);
    if (thrown) {
        logScriptException(sourceName, thrown);
        if (exception) *exception = jsToVariant(thrown, &ignored, -1);
        // A thrown undefined or null still counts as thrown.
        if (exception && exception->isNull()) *exception = base::Variant("undefined");
    }
    return result;
}

base::Variant ScriptEngine::evaluate(const std::string& text, const std::string& sourceName,
                                     base::Variant* exception) {
    return evaluate(text.data(), text.size(), sourceName, exception, -1);
}

base::Variant ScriptEngine::evaluateProgram(const std::shared_ptr<Program>& program,
                                            base::Variant* exception) {
    if (!program) return base::Variant();
    noteSource(program->url);
    return evaluate(reinterpret_cast<const char*>(program->data.data()),
                    static_cast<size_t>(program->data.size()), program->url, exception, -1);
}

std::shared_ptr<ScriptEngine::Program> ScriptEngine::createProgram(const base::DataBuffer& code,
                                                                   const std::string& url) {
    noteSource(url);
    auto program = std::make_shared<Program>();
    program->url = url;
    program->data = code;
    return program;
}

void ScriptEngine::noteSource(const std::string& name) {
    if (!hasScheme(name)) return;
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    m_sources.insert(name);
}

std::set<std::string> ScriptEngine::sources() const {
    std::lock_guard<std::mutex> lock(m_sourcesMutex);
    return m_sources;
}

bool ScriptEngine::isPending(const ScriptEngineLoadRequest* request) const {
    return m_pendingLoads.count(request) != 0;
}

void ScriptEngine::forgetLoad(const ScriptEngineLoadRequest* request) {
    m_pendingLoads.erase(request);
}

void ScriptEngine::processEvents() {
    if (!m_started || !m_jsc) return;
    std::shared_ptr<VelmarEventConnectionJSC> connection;
    {
        base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
        connection = m_jsc->jsConnection;
    }
    if (!connection) return;
    // A response sent while one of the hub's threads writes to the
    // connection is written by that thread: what was sent before this call
    // is in the batch once the connection has written what it took. What a
    // sender took and has yet to write (it writes other hosts first, one of
    // them perhaps a stream whose client does not read) is written here.
    connection->writeTaken(base::Deadline{base::Time(kWrittenWaitMs)});
    connection->flush();
}

bool ScriptEngine::checkWatchdog() {
    if (velmarQuitRequested()) return true;
    if (!m_started || !m_jsc) return false;
    m_watchdog->betweenScripts();
    m_watchdog->checkMemory();
    return endPageIfWatchdogSaid();
}

bool ScriptEngine::endPageIfWatchdogSaid() {
    const ScriptWatchdog::Reason reason = m_watchdog->takeEnded();
    if (reason == ScriptWatchdog::None) return false;
    base::Variant error;
    error["ERROR_CATEGORY"] = "Script";
    error["ERROR_STATUS_CODE"] = static_cast<long long>(-1);
    error["ERROR_CODE"] = static_cast<long long>(0);
    error["ERROR_DESCRIPTION"] = m_watchdog->describe(reason);
    error["ERROR_URL"] = frameUrl();
    error["ERROR_FRAME_URL"] = frameUrl();
    // The error page replaces the page, and with it what the page held.
    showError(error);
    return true;
}

void ScriptEngine::collectOnTheNextPass() {
    VelmarApplication* application = VelmarApplication::instance();
    if (m_collectPosted || !application) return;
    m_collectPosted = true;
    application->postEvent(std::make_shared<CollectEvent>(application->scriptEngine()));
}

int ScriptEngine::garbageCollect() {
    m_collectPosted = false;
    if (!m_started || !m_jsc) return 0;
    ScopedCurrentContext current(m_jsc->context);
    const int heap = Quorvex_GarbageCollect(m_jsc->context);
    // What the collection freed of the C heap (the native side of script
    // objects) goes back to the system.
    malloc_trim(0);
    return heap;
}

int ScriptEngine::heapSize() {
    if (!m_started || !m_jsc) return 0;
    ScopedCurrentContext current(m_jsc->context);
    return Quorvex_HeapSize(m_jsc->context);
}

std::string ScriptEngine::dumpHeap() {
    if (!m_started || !m_jsc) return std::string();
    ScopedCurrentContext current(m_jsc->context);
    JSStringRef text = nullptr;
    if (!Quorvex_DumpJSHeap(m_jsc->context, &text) || !text) return std::string();
    const std::string dump = jsStringToString(text);
    JSStringRelease(text);
    return dump;
}

int ScriptEngine::garbageCollectTimeout() const {
    return m_jsc ? m_jsc->gcInterval : -1;
}

void ScriptEngine::setGarbageCollectTimeout(int milliseconds) {
    if (!m_started || !m_jsc) return;
    JSCState* state = m_jsc.get();
    if (state->gcTimer) state->gcTimer->stop();
    state->gcTimer.reset();
    state->gcInterval = milliseconds;
    if (milliseconds == -1) return;
    state->gcTimer = std::make_shared<JSCGCTimer>(state, milliseconds);
    state->gcTimer->start();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
