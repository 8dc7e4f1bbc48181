#include "Page.h"

#include <strings.h>

#include <chrono>
#include <cstring>

#include "CDAEBrowserAPI.h"
#include "HostLog.h"
#include "IJSObjCreation.h"
#include "NPBrowserFunctions.h"
#include "QuorvexJSC.h"

namespace npapihost {

namespace {

Page* g_current = nullptr;

// What every page defines before its own script.
const char kPrelude[] = R"JS(
var window = this;
var document = {
  location: { href: host.url },
  getElementById: function (id) { return host.element(id); }
};
// The browser's own class: it takes what it needs now, before the page's
// script runs, so that a page that replaces the host's functions or the
// prototypes of the built-in classes never sees the key it is handed. It
// is strict (no legacy arguments or caller of its calls), and its property
// descriptors have no prototype, so that nothing the engine does while the
// key is in reach finds an accessor, a setter or a proxy of the page.
var StringCollection = (function (isAgentKey, create, define, SecurityError) {
  "use strict";
  function field(value, enumerable) {
    var descriptor = create(null);
    descriptor.value = value;
    descriptor.enumerable = enumerable;
    return descriptor;
  }
  return function StringCollection(key) {
    if (!isAgentKey(key)) throw new SecurityError("SecurityError");
    var count = arguments.length - 1, items = create(null);
    for (var i = 0; i < count; i++) define(items, i, field(arguments[i + 1], false));
    define(this, "length", field(count, true));
    for (var i = 0; i < count; i++) define(this, i, field(items[i], true));
    define(this, "item", field(function (index) {
      return index >= 0 && index < count ? items[index] : null;
    }, false));
  };
})(host.isAgentKey, Object.create, Object.defineProperty, Error);
// What the browser keeps of its own classes, out of the page's reach.
({StringCollection: StringCollection});
)JS";

enum HostFunction {
    kLog,
    kDone,
    kFail,
    kOnPluginThread,
    kElement,
    kAddObject,
    kRemoveObject,
    kSas,
    kAfterSas,
    kLiveObjects,
    kOffThreadCalls,
    kIsAgentKey,
    kSetTimeout,
};

const struct {
    const char* name;
    HostFunction function;
    bool global;
} kHostFunctions[] = {
    {"log", kLog, false},
    {"done", kDone, false},
    {"fail", kFail, false},
    {"onPluginThread", kOnPluginThread, false},
    {"element", kElement, false},
    {"addObject", kAddObject, false},
    {"removeObject", kRemoveObject, false},
    {"sas", kSas, false},
    {"afterSas", kAfterSas, false},
    {"liveObjects", kLiveObjects, false},
    {"offThreadCalls", kOffThreadCalls, false},
    {"isAgentKey", kIsAgentKey, false},
    {"setTimeout", kSetTimeout, true},
};

JSClassRef hostFunctionClass(JSObjectCallAsFunctionCallback call) {
    static JSClassRef jsClass = [call] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "HostFunction";
        definition.callAsFunction = call;
        return JSClassCreate(&definition);
    }();
    return jsClass;
}

void setMember(JSContextRef context, JSObjectRef object, const char* name, JSValueRef value) {
    JSStringRef key = JSStringCreateWithUTF8CString(name);
    JSObjectSetProperty(context, object, key, value, kJSPropertyAttributeNone, nullptr);
    JSStringRelease(key);
}

JSValueRef makeText(JSContextRef context, const std::string& text) {
    JSStringRef string = JSStringCreateWithUTF8CString(text.c_str());
    JSValueRef value = JSValueMakeString(context, string);
    JSStringRelease(string);
    return value;
}

bool mimeTypeListed(const std::string& description, const std::string& type) {
    for (const MimeType& entry : parseMimeDescription(description))
        if (entry.type.size() == type.size() && strcasecmp(entry.type.c_str(), type.c_str()) == 0)
            return true;
    return false;
}

}  // namespace

Page::Page(NPHost& host, const PageDescription& description, uint64_t generation)
    : m_host(host), m_description(description), m_generation(generation) {}

// The watchdog's thread ends before what its stop uses.
Page::~Page() {
    m_watchdog.reset();
}

Page* Page::current() {
    return g_current;
}

bool Page::open(std::string& error) {
    CDAEBrowserAPI::Instance()->configure(m_description.trusted, m_description.boundary,
                                          m_description.drmTypes, m_description.sasOpen);
    m_context = JSGlobalContextCreateInGroup(JSBridge::threadGroup(), nullptr);
    // A script that holds the plug-in thread (which every page task and
    // plug-in call needs) too long, or a page that takes too much memory, is
    // stopped and the page ends.
    m_watchdog.reset(new PageWatchdog(m_description.scriptLimitMs,
                                      static_cast<uint64_t>(m_description.memoryBudgetMiB) << 20,
                                      [this](const std::string& reason) { finish(std::string(), reason); }));
    m_watchdog->install(JSBridge::threadGroup());
    m_bridge.reset(new JSBridge(m_context, *m_watchdog));
    g_current = this;
    defineHostObject();
    JSStringRef prelude = JSStringCreateWithUTF8CString(kPrelude);
    JSValueRef exception = nullptr;
    JSValueRef classes = nullptr;
    if (PageWatchdog::Run run{*m_watchdog})
        classes = JSEvaluateScript(m_context, prelude, nullptr, nullptr, 1, &exception);
    JSStringRelease(prelude);
    if (exception || !classes || !JSValueIsObject(m_context, classes)) {
        error = "the page's prelude failed: " + (exception ? m_bridge->text(exception) : std::string());
        return false;
    }
    JSObjectRef table = JSValueToObject(m_context, classes, nullptr);
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(m_context, table);
    for (size_t i = 0; i < JSPropertyNameArrayGetCount(names); ++i) {
        JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
        JSValueRef value = JSObjectGetProperty(m_context, table, name, nullptr);
        if (!value || !JSValueIsObject(m_context, value)) continue;
        JSObjectRef constructor = JSValueToObject(m_context, value, nullptr);
        JSValueProtect(m_context, constructor);
        m_browserClasses[m_bridge->text(JSValueMakeString(m_context, name))] = constructor;
    }
    JSPropertyNameArrayRelease(names);
    for (const PageObject& object : m_description.objects) embed(object, error);
    // The rest of the document in its order: each script runs before the
    // objects after it exist.
    for (const PagePart& part : m_description.body) {
        if (m_closed) break;
        if (part.isScript)
            run(part.script);
        else
            embed(part.object, error);
    }
    error.clear();
    return true;
}

bool Page::embed(const PageObject& object, std::string& error) {
    if (find(object.id)) {
        error = "an object " + object.id + " is there already";
        return false;
    }
    if (m_instances.size() >= NPHost::kMaxObjects) {
        error = "the page holds " + std::to_string(NPHost::kMaxObjects) + " objects already";
        return false;
    }
    if (!mimeTypeListed(m_host.mimeDescription(), object.type)) {
        static HostLog::Place place;
        place.write([&] { return "no plug-in for the type " + object.type + " of " + object.id; });
        return true;
    }
    makeInstance(object);
    return true;
}

void Page::defineHostObject() {
    JSObjectRef global = JSContextGetGlobalObject(m_context);
    JSObjectRef hostObject = JSObjectMake(m_context, nullptr, nullptr);
    for (size_t i = 0; i < sizeof(kHostFunctions) / sizeof(kHostFunctions[0]); ++i) {
        JSObjectRef function =
            JSObjectMake(m_context, hostFunctionClass(hostCall), reinterpret_cast<void*>(i));
        setMember(m_context, kHostFunctions[i].global ? global : hostObject, kHostFunctions[i].name,
                  function);
    }
    setMember(m_context, hostObject, "url", makeText(m_context, m_description.url));
    setMember(m_context, global, "host", hostObject);
}

bool Page::makeInstance(const PageObject& object) {
    NPP npp = m_host.handles().take();
    if (!npp) return false;
    m_instances.emplace_back();
    Instance& instance = m_instances.back();
    instance.npp = npp;
    instance.serial = m_host.handles().serialOf(npp);
    npp->ndata = &instance;
    instance.id = object.id;
    instance.type = object.type;
    instance.names.push_back("type");
    instance.values.push_back(object.type);
    if (object.hasData) {
        instance.names.push_back("data");
        instance.values.push_back(object.data);
    }
    for (const auto& attribute : object.attributes) {
        instance.names.push_back(attribute.first);
        instance.values.push_back(attribute.second);
    }
    for (size_t i = 0; i < instance.names.size(); ++i) {
        instance.argn.push_back(&instance.names[i][0]);
        instance.argv.push_back(&instance.values[i][0]);
    }
    std::vector<char> type(object.type.begin(), object.type.end());
    type.push_back('\0');
    NPPluginFuncs& plugin = m_host.pluginFuncs();
    // The handle is live during NPP_New: the plug-in may call back with it.
    const NPError created = plugin.newp ? plugin.newp(type.data(), instance.npp, NP_EMBED,
                                                      static_cast<int16_t>(instance.names.size()),
                                                      instance.argn.data(), instance.argv.data(), nullptr)
                                        : NPERR_INVALID_PLUGIN_ERROR;
    if (created != NPERR_NO_ERROR) {
        static HostLog::Place place;
        place.write([&] { return "NPP_New of " + object.id + " gave " + std::to_string(created); });
        forget(instance);
        return false;
    }
    instance.window.window = &instance.nativeWindow;
    instance.window.x = object.x;
    instance.window.y = object.y;
    instance.window.width = static_cast<uint32_t>(object.width);
    instance.window.height = static_cast<uint32_t>(object.height);
    instance.window.clipRect = {static_cast<uint16_t>(object.y), static_cast<uint16_t>(object.x),
                                static_cast<uint16_t>(object.y + object.height),
                                static_cast<uint16_t>(object.x + object.width)};
    instance.window.type = instance.windowless ? NPWindowTypeDrawable : NPWindowTypeWindow;
    if (plugin.setwindow) plugin.setwindow(instance.npp, &instance.window);
    return true;
}

void Page::forget(Instance& instance) {
    NPP npp = instance.npp;
    npp->ndata = nullptr;
    m_host.handles().release(npp);
    for (auto it = m_instances.begin(); it != m_instances.end(); ++it) {
        if (&*it == &instance) {
            m_instances.erase(it);
            return;
        }
    }
}

void Page::destroyInstance(Instance& instance) {
    if (instance.destroying) return;
    instance.destroying = true;
    NPPluginFuncs& plugin = m_host.pluginFuncs();
    NPSavedData* saved = nullptr;
    if (plugin.destroy) plugin.destroy(instance.npp, &saved);
    if (saved) {
        npn::memFree(saved->buf);
        npn::memFree(saved);
    }
    // As a browser does: the instance's objects are invalidated, and the
    // page lets go of them.
    for (NPObject* object : m_host.objectsOf(instance.npp))
        if (m_host.objectAlive(object) && object->_class->invalidate) object->_class->invalidate(object);
    m_bridge->releaseObjectsOf(instance.npp);
    if (instance.scriptable) {
        npn::releaseObject(instance.scriptable);
        instance.scriptable = nullptr;
    }
    forget(instance);
}

void Page::run(const std::string& script) {
    PageWatchdog::Run run(*m_watchdog);
    if (!run) return;
    JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSEvaluateScript(m_context, text, nullptr, nullptr, 1, &exception);
    JSStringRelease(text);
    if (exception) finish(std::string(), "uncaught exception: " + m_bridge->exceptionText(exception));
}

void Page::runEngineWork() {
    if (m_closed) return;
    PageWatchdog::Run run{*m_watchdog};
    if (!run) return;
    Quorvex_PumpDeferredWork();
#if defined(__SANITIZE_THREAD__)
    // The engine's timed full collection, which the race detector's build
    // runs here rather than on the engine's collector thread
    // (JSBridge::threadGroup).
    constexpr auto kCollectionInterval = std::chrono::seconds(1);
    static thread_local auto collected = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - collected >= kCollectionInterval) {
        Quorvex_GarbageCollect(m_context);
        collected = std::chrono::steady_clock::now();
    }
#endif
}

std::string Page::evaluate(const std::string& script) {
    PageWatchdog::Run run(*m_watchdog);
    if (!run) return "!the page has ended";
    JSStringRef text = JSStringCreateWithUTF8CString(script.c_str());
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(m_context, text, nullptr, nullptr, 1, &exception);
    JSStringRelease(text);
    if (exception) {
        // An Error's message alone, so that callers compare plain texts.
        JSStringRef key = JSStringCreateWithUTF8CString("message");
        JSValueRef message =
            JSValueIsObject(m_context, exception) && !m_watchdog->stopped()
                ? JSObjectGetProperty(m_context, JSValueToObject(m_context, exception, nullptr), key, nullptr)
                : nullptr;
        JSStringRelease(key);
        return "!" + (message && JSValueIsString(m_context, message) ? m_bridge->text(message)
                                                                     : m_bridge->exceptionText(exception));
    }
    if (!value || JSValueIsUndefined(m_context, value)) return "undefined";
    JSStringRef json = JSValueCreateJSONString(m_context, value, 0, nullptr);
    if (!json) return "undefined";
    std::string out = m_bridge->text(JSValueMakeString(m_context, json));
    JSStringRelease(json);
    return out;
}

void Page::close() {
    if (m_closed) return;
    m_closed = true;
    for (const auto& timer : m_timers) m_host.thread().cancel(timer.second);
    m_timers.clear();
    while (!m_instances.empty()) destroyInstance(m_instances.back());
    CDAEBrowserAPI::Instance()->stop();
    m_bridge->close();
    // The page's contexts share the thread's engine with the next page's.
    // What the engine still runs of this page from here (its queued promise
    // jobs run whenever a call into the engine returns) is ended at its first
    // check, and each stop the engine keeps for it is taken in this page's
    // context: none ends the next page's first script or breaks the making
    // of its context.
    m_watchdog->close();
    while (Quorvex_TakePendingStop(m_context)) {
    }
    for (auto& entry : m_callbacks) JSValueUnprotect(m_context, entry.second);
    m_callbacks.clear();
    for (auto& entry : m_browserClasses) JSValueUnprotect(m_context, entry.second);
    m_browserClasses.clear();
    JSGarbageCollect(m_context);
    JSGlobalContextRelease(m_context);
    m_watchdog->uninstall();
    m_context = nullptr;
    g_current = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished.notify_all();
}

bool Page::waitDone(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_finished.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_done; });
}

PageResult Page::result() {
    PageResult result;
    std::lock_guard<std::mutex> lock(m_mutex);
    result.done = m_done;
    result.value = m_value;
    result.error = m_error;
    result.log = m_log;
    if (m_logLeftOut)
        result.log.push_back("host.log: " + std::to_string(m_logLeftOut) + " more lines left out (over " +
                             std::to_string(kMaxLogBytes) + " bytes or " + std::to_string(kMaxLogLines) +
                             " lines)");
    return result;
}

void Page::finish(const std::string& value, const std::string& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_done) return;
    m_done = true;
    m_value = value;
    m_error = error;
    m_finished.notify_all();
}

Instance* Page::instanceOf(NPP npp) {
    if (!npp || m_closed) return nullptr;
    for (Instance& instance : m_instances)
        if (instance.npp == npp) return &instance;
    return nullptr;
}

Instance* Page::instanceOf(NPP npp, uint64_t serial) {
    Instance* instance = instanceOf(npp);
    return instance && instance->serial == serial ? instance : nullptr;
}

Instance* Page::find(const std::string& id) {
    for (Instance& instance : m_instances)
        if (instance.id == id) return &instance;
    return nullptr;
}

NPObject* Page::windowObject() {
    if (m_closed) return nullptr;
    return m_bridge->npObject(JSContextGetGlobalObject(m_context));
}

NPObject* Page::browserClass(NPP npp, const std::string& className) {
    const auto found = m_browserClasses.find(className);
    if (!instanceOf(npp) || found == m_browserClasses.end()) return nullptr;
    return m_bridge->npObject(found->second);
}

JSValueRef Page::element(const std::string& id) {
    Instance* instance = find(id);
    if (!instance) return JSValueMakeNull(m_context);
    NPPluginFuncs& plugin = m_host.pluginFuncs();
    if (!instance->scriptable && plugin.getvalue) {
        NPObject* object = nullptr;
        if (plugin.getvalue(instance->npp, NPPVpluginScriptableNPObject, &object) == NPERR_NO_ERROR)
            instance->scriptable = object;
    }
    if (!instance->scriptable) return JSValueMakeNull(m_context);
    NPVariant value;
    OBJECT_TO_NPVARIANT(instance->scriptable, value);
    return m_bridge->toScript(value);
}

uint64_t Page::keep(JSObjectRef function) {
    const uint64_t number = m_nextCallback++;
    JSValueProtect(m_context, function);
    m_callbacks[number] = function;
    return number;
}

void Page::fire(uint64_t callback) {
    auto found = m_callbacks.find(callback);
    if (found == m_callbacks.end() || m_closed) return;
    JSObjectRef function = found->second;
    m_callbacks.erase(found);
    m_timers.erase(callback);
    if (PageWatchdog::Run run{*m_watchdog}) {
        JSValueRef exception = nullptr;
        JSObjectCallAsFunction(m_context, function, nullptr, 0, nullptr, &exception);
        if (exception) finish(std::string(), "uncaught exception: " + m_bridge->exceptionText(exception));
    }
    JSValueUnprotect(m_context, function);
}

JSValueRef Page::hostCall(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                          const JSValueRef arguments[], JSValueRef* exception) {
    Page* page = g_current;
    JSValueRef undefined = JSValueMakeUndefined(context);
    if (!page || page->m_closed || page->m_watchdog->stopped()) return undefined;
    const size_t index = reinterpret_cast<size_t>(JSObjectGetPrivate(function));
    JSValueRef first = count > 0 ? arguments[0] : undefined;
    JSObjectRef callable =
        count > 0 && JSValueIsObject(context, first) ? JSValueToObject(context, first, nullptr) : nullptr;
    if (callable && !JSObjectIsFunction(context, callable)) callable = nullptr;
    NPHost& host = page->m_host;
    const uint64_t generation = page->m_generation;
    switch (kHostFunctions[index].function) {
        case kLog: {
            std::string line;
            for (size_t i = 0; i < count; ++i) line += (i ? " " : "") + page->m_bridge->text(arguments[i]);
            std::lock_guard<std::mutex> lock(page->m_mutex);
            if (page->m_logBytes + line.size() > kMaxLogBytes || page->m_log.size() >= kMaxLogLines) {
                ++page->m_logLeftOut;
            } else {
                page->m_logBytes += line.size();
                page->m_log.push_back(std::move(line));
            }
            return undefined;
        }
        case kDone: {
            std::string value = "undefined";
            if (count > 0 && !JSValueIsUndefined(context, first)) {
                JSStringRef json = JSValueCreateJSONString(context, first, 0, nullptr);
                if (json) {
                    value = page->m_bridge->text(JSValueMakeString(context, json));
                    JSStringRelease(json);
                }
            }
            page->finish(value, std::string());
            return undefined;
        }
        case kFail:
            page->finish(std::string(), page->m_bridge->text(first));
            return undefined;
        case kOnPluginThread:
            return JSValueMakeBoolean(context, host.thread().isCurrent());
        case kAddObject: {
            PageObject object;
            std::string error;
            JSStringRef json = JSValueIsObject(context, first)
                                   ? JSValueCreateJSONString(context, first, 0, nullptr)
                                   : nullptr;
            const std::string text = json ? page->m_bridge->text(JSValueMakeString(context, json)) : "";
            if (json) JSStringRelease(json);
            if (!PageDescription::parseObject(text, object, error) || !page->embed(object, error)) {
                *exception = page->m_bridge->error(error);
                return undefined;
            }
            return page->element(object.id);
        }
        case kElement:
            return page->element(page->m_bridge->text(first));
        case kRemoveObject: {
            const std::string id = page->m_bridge->text(first);
            host.thread().post([id, generation] {
                Page* current = Page::current();
                if (!current || current->m_generation != generation) return;
                if (Instance* instance = current->find(id)) current->destroyInstance(*instance);
            });
            return undefined;
        }
        case kSas:
            CDAEBrowserAPI::Instance()->changeSession(JSValueToBoolean(context, first));
            return undefined;
        case kAfterSas:
        case kSetTimeout: {
            if (!callable) {
                *exception = page->m_bridge->error("a function is needed");
                return undefined;
            }
            if (page->m_callbacks.size() >= kMaxWaitingCallbacks) {
                *exception = page->m_bridge->error("the page has " + std::to_string(kMaxWaitingCallbacks) +
                                                   " functions waiting already");
                return undefined;
            }
            const uint64_t callback = page->keep(callable);
            PluginThread* thread = &host.thread();
            auto fire = [callback, generation] {
                Page* current = Page::current();
                if (current && current->m_generation == generation) current->fire(callback);
            };
            if (kHostFunctions[index].function == kAfterSas) {
                CDAEBrowserAPI::Instance()->afterChanges([thread, fire] { thread->post(fire); });
            } else {
                const double delay = count > 1 ? JSValueToNumber(context, arguments[1], nullptr) : 0;
                page->m_timers[callback] =
                    thread->postAfter(delay > 0 && delay < 600000 ? int(delay) : 0, fire);
            }
            return JSValueMakeNumber(context, double(callback));
        }
        case kLiveObjects:
            return JSValueMakeNumber(context, host.liveObjects());
        case kOffThreadCalls:
            return JSValueMakeNumber(context, host.offThreadCalls());
        case kIsAgentKey:
            return JSValueMakeBoolean(
                context, JSValueIsString(context, first) &&
                             OipfJavaScript::IJSObjCreation::IsAgentKey(page->m_bridge->text(first)));
    }
    return undefined;
}

}  // namespace npapihost
