#include "ScriptBinding.h"

#include <algorithm>
#include <vector>

#include "Log.h"
#include "QuorvexJSC.h"
#include "Request.h"
#include "ScriptEngine.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarEventConnectionJSC.h"
#include "ZEQ.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// UI thread only, like everything that talks to the engine.
thread_local JSContextRef t_currentContext = nullptr;

// A Variant nested deeper than this becomes undefined in the script.
constexpr int kMaxVariantNesting = 256;
// Arrays up to this size keep their element references on the stack.
constexpr size_t kStackElements = 64;

// Holds a script string until the scope ends.
class ScopedJSString {
public:
    explicit ScopedJSString(JSStringRef string) : m_string(string) {}
    ~ScopedJSString() {
        if (m_string) JSStringRelease(m_string);
    }
    ScopedJSString(const ScopedJSString&) = delete;
    ScopedJSString& operator=(const ScopedJSString&) = delete;
    JSStringRef get() const { return m_string; }

private:
    JSStringRef m_string;
};

class ScopedNameArray {
public:
    explicit ScopedNameArray(JSPropertyNameArrayRef names) : m_names(names) {}
    ~ScopedNameArray() { JSPropertyNameArrayRelease(m_names); }
    ScopedNameArray(const ScopedNameArray&) = delete;
    ScopedNameArray& operator=(const ScopedNameArray&) = delete;
    JSPropertyNameArrayRef get() const { return m_names; }

private:
    JSPropertyNameArrayRef m_names;
};

JSContextRef engineContext() {
    VelmarApplication* application = VelmarApplication::instance();
    ScriptEngine* engine = application ? application->scriptEngine().get() : nullptr;
    ScriptEngine::JSCState* state = engine ? engine->jscState() : nullptr;
    return state ? state->context : nullptr;
}

void keepFirst(JSValueRef* slot, JSValueRef thrown) {
    if (slot && !*slot && thrown) *slot = thrown;
}

// An exception the engine holds pending from a call without an exception
// slot, taken off it: any call with a slot hands the pending one over.
JSValueRef takePendingException(JSContextRef context) {
    JSValueRef pending = nullptr;
    JSValueToNumber(context, JSValueMakeNumber(context, 0), &pending);
    return pending;
}

// Whether any member of the object is an object (functions included).
bool hasObjectMember(JSContextRef context, JSObjectRef object, JSPropertyNameArrayRef names, size_t count,
                     bool array) {
    for (size_t i = 0; i < count; ++i) {
        JSValueRef thrown = nullptr;
        JSValueRef member =
            array
                ? JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(i), &thrown)
                : JSObjectGetProperty(context, object, JSPropertyNameArrayGetNameAtIndex(names, i), &thrown);
        if (!thrown && member && JSValueGetType(context, member) == kJSTypeObject) return true;
    }
    return false;
}

base::Variant objectToVariant(JSContextRef context, JSObjectRef object, JSValueRef* exception,
                              ConversionGuard& guard, int depth) {
    if (JSObjectIsFunction(context, object)) {
        if (JSStringRef code = Quorvex_JSFunctionCode(context, object)) {
            ScopedJSString held(code);
            return base::Variant(jsStringToString(code));
        }
        return base::Variant("(function)");
    }
    const bool array = Quorvex_JSValueIsArray(context, object);
    if (guard.nesting >= ConversionGuard::kMaxNesting) return base::Variant(array ? "(Array)" : "(Object)");
    ScopedNameArray names(JSObjectCopyPropertyNames(context, object));
    // A proxy's key list can throw; the copy has no slot for it and would
    // leave it pending, to surface in whatever the engine runs next.
    keepFirst(exception, takePendingException(context));
    const size_t listed = JSPropertyNameArrayGetCount(names.get());
    if (listed == 0) return base::Variant();
    // Members past the value budget never make it into the result, so they
    // are neither read nor given room.
    const size_t count = std::min(listed, std::max<size_t>(guard.remaining, 1));
    if (depth == 0 && hasObjectMember(context, object, names.get(), count, array))
        return base::Variant(array ? "(Array)" : "(Object)");
    const int next = depth < 0 ? -1 : (depth == 0 ? 0 : depth - 1);

    ++guard.nesting;
    base::Variant result;
    if (array) {
        base::Variant::Array elements(count);
        for (size_t i = count; i-- > 0;) {
            if (guard.remaining == 0) break;
            --guard.remaining;
            JSValueRef thrown = nullptr;
            JSValueRef element =
                JSObjectGetPropertyAtIndex(context, object, static_cast<unsigned>(i), &thrown);
            keepFirst(exception, thrown);
            if (!thrown) elements[i] = jsToVariant(element, exception, guard, next);
        }
        result = base::Variant(std::move(elements));
    } else {
        base::Variant::StringMap members;
        for (size_t i = 0; i < count && guard.remaining > 0; ++i) {
            --guard.remaining;
            JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names.get(), i);
            JSValueRef thrown = nullptr;
            JSValueRef member = JSObjectGetProperty(context, object, name, &thrown);
            keepFirst(exception, thrown);
            members[jsStringToString(name)] =
                thrown ? base::Variant() : jsToVariant(member, exception, guard, next);
        }
        result = base::Variant(std::move(members));
    }
    --guard.nesting;
    return result;
}

JSValueRef toJS(JSContextRef context, const base::Variant& value, int nesting) {
    using Type = base::Variant::Type;
    if (nesting > kMaxVariantNesting) return JSValueMakeUndefined(context);
    switch (value.type()) {
        case Type::String: {
            const std::string& text = value.string();
            ScopedJSString string(Quorvex_JSStringCreate(text.data(), text.size()));
            return JSValueMakeString(context, string.get());
        }
        case Type::Array: {
            const base::Variant::Array& members = value.array();
            JSValueRef local[kStackElements];
            std::vector<JSValueRef> heap;
            JSValueRef* elements = local;
            if (members.size() > kStackElements) {
                heap.resize(members.size());
                elements = heap.data();
            }
            for (size_t i = 0; i < members.size(); ++i) {
                elements[i] = toJS(context, members[i], nesting + 1);
                JSValueProtect(context, elements[i]);
            }
            JSObjectRef array = JSObjectMakeArray(context, members.size(), elements, nullptr);
            for (size_t i = 0; i < members.size(); ++i) JSValueUnprotect(context, elements[i]);
            return array ? static_cast<JSValueRef>(array) : JSValueMakeUndefined(context);
        }
        case Type::StringMap: {
            JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
            JSValueProtect(context, object);
            for (const auto& entry : value.map()) {
                ScopedJSString name(Quorvex_JSStringCreate(entry.first.data(), entry.first.size()));
                JSObjectSetProperty(context, object, name.get(), toJS(context, entry.second, nesting + 1),
                                    kJSPropertyAttributeNone, nullptr);
            }
            JSValueUnprotect(context, object);
            return object;
        }
        case Type::Integer:
            return JSValueMakeNumber(context, static_cast<double>(value.integer()));
        case Type::Double:
            return JSValueMakeNumber(context, value.real());
        case Type::Boolean:
            return JSValueMakeBoolean(context, value.boolean());
        case Type::DataBuffer: {
            const base::DataBuffer buffer = value.dataBuffer();
            ScopedJSString string(Quorvex_JSStringCreate(reinterpret_cast<const char*>(buffer.data()),
                                                         static_cast<size_t>(buffer.size())));
            return JSValueMakeString(context, string.get());
        }
        default:
            return JSValueMakeUndefined(context);
    }
}

ScriptEngine::JSCState* stateOf(JSObjectRef object) {
    return object ? static_cast<ScriptEngine::JSCState*>(JSObjectGetPrivate(object)) : nullptr;
}

JSValueRef argument(size_t count, const JSValueRef arguments[], size_t index) {
    return index < count ? arguments[index] : nullptr;
}

// The request map of a bridge function: the arguments object (a map, or an
// empty map for anything else) with the target and the member set in it.
// False when a conversion threw; the exception is then in the slot.
bool requestMap(JSContextRef context, size_t count, const JSValueRef arguments[], const char* memberKey,
                base::Variant& map, JSValueRef* exception) {
    JSValueRef thrown = nullptr;
    const std::string object = jsValueToString(argument(count, arguments, 0), &thrown);
    if (thrown) {
        keepFirst(exception, thrown);
        return false;
    }
    const std::string member = jsValueToString(argument(count, arguments, 1), &thrown);
    if (thrown) {
        keepFirst(exception, thrown);
        return false;
    }
    map = jsToVariant(argument(count, arguments, 2), &thrown, -1);
    if (thrown) {
        keepFirst(exception, thrown);
        return false;
    }
    if (map.type() != base::Variant::Type::StringMap) map = base::Variant(base::Variant::StringMap());
    map["object"] = object;
    map[memberKey] = member;
    (void)context;
    return true;
}

// Requests from the script carry flag 1: the hub and its objects tell them
// from the console's, which alone may reach privileged commands.
constexpr int32_t kScriptRequestFlag = 1;

// The posting script's connection: answers meant for this UI alone (tickets,
// keys) go to it, not to every trusted connection.
std::shared_ptr<zeq::EventConnection> requester(JSObjectRef thisObject) {
    ScriptEngine::JSCState* state = stateOf(thisObject);
    if (!state) return nullptr;
    base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
    return state->jsConnection;
}

// Queues a script request with the hub. A request the hub could not take
// (its pool's queue is full, it is not running) gets the hub's result for a
// failed request, false, so that the script knows no answer will come;
// a queued one gives undefined, its answer coming as a message.
JSValueRef postToHub(JSContextRef context, JSObjectRef thisObject, base::Variant map) {
    zeq::ZEQ* hub = zeq::ZEQ::instance();
    const bool queued =
        hub && hub->postRequest(zeq::Request(std::move(map), kScriptRequestFlag, requester(thisObject)));
    return queued ? JSValueMakeUndefined(context) : JSValueMakeBoolean(context, false);
}

JSValueRef bridgeEnabled(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                         JSValueRef*) {
    return JSValueMakeBoolean(context, true);
}

JSValueRef bridgeInit(JSContextRef context, JSObjectRef, JSObjectRef thisObject, size_t count,
                      const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    ScriptEngine::JSCState* state = stateOf(thisObject);
    JSValueRef callbackValue = argument(count, arguments, 0);
    if (!state || !callbackValue) return JSValueMakeUndefined(context);
    std::shared_ptr<VelmarEventConnectionJSC> connection;
    {
        base::ScopedMutex lock(VelmarEventConnectionJSC::mutex());
        if (state->jsConnection) return JSValueMakeUndefined(context);
        JSObjectRef callback = JSValueToObject(context, callbackValue, exception);
        if (!callback) return JSValueMakeUndefined(context);
        connection = std::make_shared<VelmarEventConnectionJSC>(state, ProtectedJSValue(callback));
        state->jsConnection = connection;
    }
    if (zeq::ZEQ* hub = zeq::ZEQ::instance()) hub->addEventConnection(connection);
    return JSValueMakeBoolean(context, true);
}

JSValueRef bridgeSetProperty(JSContextRef context, JSObjectRef, JSObjectRef thisObject, size_t count,
                             const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    JSValueRef thrown = nullptr;
    base::Variant map{base::Variant::StringMap()};
    map["object"] = jsValueToString(argument(count, arguments, 0), &thrown);
    if (!thrown) map["property"] = jsValueToString(argument(count, arguments, 1), &thrown);
    if (!thrown) map["value"] = jsToVariant(argument(count, arguments, 2), &thrown, -1);
    if (thrown) {
        keepFirst(exception, thrown);
        return JSValueMakeUndefined(context);
    }
    return postToHub(context, thisObject, std::move(map));
}

JSValueRef bridgeInvoke(JSContextRef context, JSObjectRef, JSObjectRef thisObject, size_t count,
                        const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    base::Variant map;
    if (!requestMap(context, count, arguments, "method", map, exception))
        return JSValueMakeUndefined(context);
    return postToHub(context, thisObject, std::move(map));
}

JSValueRef bridgeConstruct(JSContextRef context, JSObjectRef, JSObjectRef thisObject, size_t count,
                           const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    base::Variant map;
    if (!requestMap(context, count, arguments, "construct", map, exception))
        return JSValueMakeUndefined(context);
    zeq::ZEQ* hub = zeq::ZEQ::instance();
    const base::Variant answer =
        hub ? hub->processRequest(zeq::Request(std::move(map), kScriptRequestFlag, requester(thisObject)))
            : base::Variant(false);
    return variantToJS(answer).value();
}

JSValueRef location(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    ScopedCurrentContext current(context);
    VelmarApplication* application = VelmarApplication::instance();
    return variantToJS(base::Variant(application ? application->currentUrl() : std::string())).value();
}

JSValueRef evalScript(JSContextRef context, JSObjectRef, JSObjectRef thisObject, size_t count,
                      const JSValueRef arguments[], JSValueRef* exception) {
    ScopedCurrentContext current(context);
    JSValueRef thrown = nullptr;
    const std::string text = jsValueToString(argument(count, arguments, 0), &thrown);
    const std::string url = thrown ? std::string() : jsValueToString(argument(count, arguments, 1), &thrown);
    if (thrown) {
        keepFirst(exception, thrown);
        return JSValueMakeUndefined(context);
    }
    ScopedJSString script(Quorvex_JSStringCreate(text.data(), text.size()));
    ScopedJSString source(Quorvex_JSStringCreate(url.data(), url.size()));
    JSValueRef result = JSEvaluateScript(context, script.get(), thisObject, source.get(), 0, &thrown);
    if (thrown) {
        logScriptException(url, thrown);
        keepFirst(exception, thrown);
        return JSValueMakeUndefined(context);
    }
    return result ? result : JSValueMakeUndefined(context);
}

JSValueRef ignored(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeUndefined(context);
}

JSValueRef mono(JSContextRef context, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
    return JSValueMakeNumber(context, static_cast<double>(base::Time::monoMS()));
}

const JSStaticFunction kPlatformFunctions[] = {
    {"jscBridgeEnabled", bridgeEnabled, kJSPropertyAttributeNone},
    {"jscBridgeInit", bridgeInit, kJSPropertyAttributeNone},
    {"jscBridgeSetProperty", bridgeSetProperty, kJSPropertyAttributeNone},
    {"jscBridgeInvoke", bridgeInvoke, kJSPropertyAttributeNone},
    {"jscBridgeConstruct", bridgeConstruct, kJSPropertyAttributeNone},
    {"location", location, kJSPropertyAttributeNone},
    {"eval", evalScript, kJSPropertyAttributeNone},
    {"log", ignored, kJSPropertyAttributeNone},
    {"console", ignored, kJSPropertyAttributeNone},
    {"mono", mono, kJSPropertyAttributeNone},
    {nullptr, nullptr, 0},
};

}  // namespace

JSContextRef currentContext() {
    return t_currentContext;
}

ScopedCurrentContext::ScopedCurrentContext(JSContextRef context) : m_previous(t_currentContext) {
    t_currentContext = context;
}

ScopedCurrentContext::~ScopedCurrentContext() {
    // The end of the UI's outermost use of the page's context: the page's
    // promise jobs run now, while this context is still current (the
    // scopes of the calls they make are not outermost). Not for a context
    // that the scope saw released.
    if (!m_previous && t_currentContext && t_currentContext == engineContext())
        Quorvex_RunMicrotasks(t_currentContext, nullptr);
    t_currentContext = m_previous;
}

ProtectedJSValue::Holder::Holder(JSValueRef held) : value(held) {
    if (JSContextRef context = currentContext()) JSValueProtect(context, value);
}

ProtectedJSValue::Holder::~Holder() {
    if (abandoned) return;
    JSContextRef context = currentContext();
    if (!context) context = engineContext();
    if (context) JSValueUnprotect(context, value);
}

ProtectedJSValue::ProtectedJSValue(JSValueRef value) {
    if (value && currentContext()) m_holder = std::make_shared<Holder>(value);
}

void ProtectedJSValue::abandon() {
    if (m_holder) m_holder->abandoned = true;
    m_holder.reset();
}

JSObjectRef ProtectedJSValue::object() const {
    JSValueRef held = value();
    JSContextRef context = currentContext();
    if (!held || !context || !JSValueIsObject(context, held)) return nullptr;
    return JSValueToObject(context, held, nullptr);
}

std::string jsStringToString(JSStringRef string) {
    if (!string) return std::string();
    const size_t capacity = JSStringGetMaximumUTF8CStringSize(string);
    std::vector<char> bytes(capacity > 0 ? capacity : 1);
    const size_t written = JSStringGetUTF8CString(string, bytes.data(), bytes.size());
    return std::string(bytes.data(), written > 0 ? written - 1 : 0);
}

std::string jsValueToString(JSValueRef value, JSValueRef* exception) {
    JSContextRef context = currentContext();
    if (!context) return std::string();
    if (!value) value = JSValueMakeUndefined(context);
    JSValueRef thrown = nullptr;
    ScopedJSString string(JSValueToStringCopy(context, value, &thrown));
    if (thrown) {
        keepFirst(exception, thrown);
        return std::string();
    }
    return jsStringToString(string.get());
}

base::Variant jsToVariant(JSValueRef value, JSValueRef* exception, ConversionGuard& guard, int depth) {
    JSContextRef context = currentContext();
    if (!context || !value) return base::Variant();
    switch (JSValueGetType(context, value)) {
        case kJSTypeBoolean:
            return base::Variant(JSValueToBoolean(context, value));
        case kJSTypeNumber:
            return base::Variant(JSValueToNumber(context, value, nullptr));
        case kJSTypeString:
            return base::Variant(jsValueToString(value, exception));
        case kJSTypeObject: {
            JSObjectRef object = JSValueToObject(context, value, nullptr);
            if (!object) return base::Variant();
            if (!guard.path.insert(object).second) return base::Variant("(Recursive Object reference)");
            base::Variant result = objectToVariant(context, object, exception, guard, depth);
            guard.path.erase(object);
            return result;
        }
        default:
            // Undefined, null, and the kinds no Variant holds (symbols,
            // big integers).
            return base::Variant();
    }
}

base::Variant jsToVariant(JSValueRef value, JSValueRef* exception, int depth) {
    ConversionGuard guard;
    return jsToVariant(value, exception, guard, depth);
}

ProtectedJSValue variantToJS(const base::Variant& value) {
    JSContextRef context = currentContext();
    if (!context) return ProtectedJSValue();
    return ProtectedJSValue(toJS(context, value, 0));
}

const JSStaticFunction* platformFunctions() {
    return kPlatformFunctions;
}

void logScriptException(const std::string& sourceName, JSValueRef exception) {
    JSValueRef ignoredThrow = nullptr;
    const base::Variant converted = jsToVariant(exception, &ignoredThrow, -1);
    const std::string message = jsValueToString(exception, &ignoredThrow);
    base::Log::error(TRACE_VELMAR_SCRIPT, "velmar: uncaught exception in file '%s'\n%s\nError: '%s'\n",
                     sourceName.c_str(), converted.toString(true).c_str(), message.c_str());
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
