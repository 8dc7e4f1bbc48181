#include "JSBridge.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "HostLog.h"
#include "NPBrowserFunctions.h"
#include "NPHost.h"
#include "PageWatchdog.h"
#include "QuorvexJSC.h"

namespace npapihost {

// A script object's hold on an NPObject: on the object itself (name null)
// or on one of its methods; it goes once let go, and the script object,
// which script may still hold, has none from then on.
struct JSBridge::Held {
    JSBridge* bridge;
    NPObject* object;
    NPIdentifier name;
    JSObjectRef script;
    std::list<Held>::iterator self;
};

// The NPObject of a script object; bridge is null once the page is gone.
struct JSBridge::ScriptObject : NPObject {
    JSBridge* bridge = nullptr;
    JSObjectRef object = nullptr;
};

namespace {

// UTF-8 to a script text; a byte that starts no valid sequence becomes
// U+FFFD, so any bytes a plug-in hands over make a text.
JSStringRef makeString(const char* data, size_t size) {
    std::vector<JSChar> units;
    units.reserve(size);
    size_t i = 0;
    while (i < size) {
        const unsigned char lead = static_cast<unsigned char>(data[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        // Bytes after the lead; 4 marks a byte that leads nothing.
        size_t extra = 4;
        if (lead < 0x80)
            extra = 0;
        else if (lead >= 0xC2 && lead < 0xE0)
            extra = 1;
        else if (lead >= 0xE0 && lead < 0xF0)
            extra = 2;
        else if (lead >= 0xF0 && lead < 0xF5)
            extra = 3;
        if (extra == 0) {
            code = lead;
        } else if (extra < 4 && i + extra < size) {
            uint32_t value = lead & (0x3F >> extra);
            bool valid = true;
            for (size_t k = 1; k <= extra; ++k) {
                const unsigned char next = static_cast<unsigned char>(data[i + k]);
                if ((next & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                value = (value << 6) | (next & 0x3F);
            }
            static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
            if (valid && value >= least[extra] && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
                code = value;
                length = extra + 1;
            }
        }
        if (code >= 0x10000) {
            units.push_back(static_cast<JSChar>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<JSChar>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<JSChar>(code));
        }
        i += length;
    }
    return JSStringCreateWithCharacters(units.data(), units.size());
}

std::string utf8(JSStringRef string) {
    const size_t room = JSStringGetMaximumUTF8CStringSize(string);
    std::unique_ptr<char[]> buffer(new char[room]);
    const size_t written = JSStringGetUTF8CString(string, buffer.get(), room);
    return std::string(buffer.get(), written ? written - 1 : 0);
}

NPIdentifier identifierOf(JSStringRef name) {
    return npn::getStringIdentifier(utf8(name).c_str());
}

std::string nameOf(NPIdentifier name) {
    return npn::identifierIsString(name) ? identifierText(name) : std::string();
}

bool onPluginThread(const char* what) {
    NPHost* host = NPHost::current();
    return host && host->checkThread(what);
}

}  // namespace

// The host's NPClass for script objects handed to plug-ins.
struct ScriptObjectClass {
    typedef JSBridge::ScriptObject Object;

    static JSBridge* live(NPObject* object, const char* what) {
        if (!onPluginThread(what)) return nullptr;
        return static_cast<Object*>(object)->bridge;
    }

    static NPObject* allocate(NPP, NPClass*) { return new (std::nothrow) Object; }

    static void deallocate(NPObject* object) {
        Object* script = static_cast<Object*>(object);
        if (script->bridge) {
            script->bridge->m_scriptObjects.erase(script->object);
            JSValueUnprotect(script->bridge->m_context, script->object);
        }
        delete script;
    }

    // Runs fn(context, object); a script exception is logged and makes the
    // call fail.
    template <class Fn>
    static bool run(NPObject* object, const char* what, Fn fn) {
        JSBridge* bridge = live(object, what);
        if (!bridge) return false;
        PageWatchdog::Run entry(bridge->m_watchdog);
        if (!entry) return false;
        JSValueRef exception = nullptr;
        const bool ok = fn(bridge, static_cast<Object*>(object)->object, &exception);
        if (exception) {
            static HostLog::Place place;
            place.write([&] {
                return std::string("script error in ") + what + ": " + bridge->exceptionText(exception);
            });
            return false;
        }
        return ok;
    }

    static JSValueRef member(JSBridge* bridge, JSObjectRef object, NPIdentifier name, JSValueRef* exception) {
        if (!npn::identifierIsString(name))
            return JSObjectGetPropertyAtIndex(bridge->m_context, object,
                                              static_cast<unsigned>(identifierNumber(name)), exception);
        JSStringRef key = makeString(identifierText(name).data(), identifierText(name).size());
        JSValueRef value = JSObjectGetProperty(bridge->m_context, object, key, exception);
        JSStringRelease(key);
        return value;
    }

    static bool call(JSBridge* bridge, JSObjectRef function, JSObjectRef self, const NPVariant* args,
                     uint32_t count, NPVariant* result, JSValueRef* exception, bool construct = false) {
        if (!function || !JSObjectIsFunction(bridge->m_context, function)) return false;
        std::vector<JSValueRef> values;
        for (uint32_t i = 0; i < count; ++i) values.push_back(bridge->toScript(args[i]));
        JSValueRef value =
            construct
                ? JSObjectCallAsConstructor(bridge->m_context, function, count, values.data(), exception)
                : JSObjectCallAsFunction(bridge->m_context, function, self, count, values.data(), exception);
        if (*exception || !value) return false;
        if (result) bridge->toVariant(value, *result);
        return true;
    }

    static bool hasMethod(NPObject* object, NPIdentifier name) {
        return run(object, "hasMethod", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            JSValueRef value = member(bridge, self, name, exception);
            return value && JSValueIsObject(bridge->m_context, value) &&
                   JSObjectIsFunction(bridge->m_context, JSValueToObject(bridge->m_context, value, nullptr));
        });
    }

    static bool invoke(NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
                       NPVariant* result) {
        return run(object, "invoke", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            JSValueRef value = member(bridge, self, name, exception);
            if (!value || !JSValueIsObject(bridge->m_context, value)) return false;
            return call(bridge, JSValueToObject(bridge->m_context, value, nullptr), self, args, count, result,
                        exception);
        });
    }

    static bool invokeDefault(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
        return run(object, "invokeDefault", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            return call(bridge, self, nullptr, args, count, result, exception);
        });
    }

    static bool construct(NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
        return run(object, "construct", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            return JSObjectIsConstructor(bridge->m_context, self) &&
                   call(bridge, self, nullptr, args, count, result, exception, true);
        });
    }

    static bool hasProperty(NPObject* object, NPIdentifier name) {
        return run(object, "hasProperty", [&](JSBridge* bridge, JSObjectRef self, JSValueRef*) {
            if (!npn::identifierIsString(name))
                return JSObjectGetPropertyAtIndex(bridge->m_context, self,
                                                  static_cast<unsigned>(identifierNumber(name)),
                                                  nullptr) != nullptr;
            JSStringRef key = makeString(identifierText(name).data(), identifierText(name).size());
            const bool has = JSObjectHasProperty(bridge->m_context, self, key);
            JSStringRelease(key);
            return has;
        });
    }

    static bool getProperty(NPObject* object, NPIdentifier name, NPVariant* result) {
        return run(object, "getProperty", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            JSValueRef value = member(bridge, self, name, exception);
            if (!value || *exception) return false;
            bridge->toVariant(value, *result);
            return true;
        });
    }

    static bool setProperty(NPObject* object, NPIdentifier name, const NPVariant* value) {
        return run(object, "setProperty", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            JSStringRef key =
                npn::identifierIsString(name)
                    ? makeString(identifierText(name).data(), identifierText(name).size())
                    : JSStringCreateWithUTF8CString(std::to_string(identifierNumber(name)).c_str());
            JSObjectSetProperty(bridge->m_context, self, key, bridge->toScript(*value),
                                kJSPropertyAttributeNone, exception);
            JSStringRelease(key);
            return !*exception;
        });
    }

    static bool removeProperty(NPObject* object, NPIdentifier name) {
        return run(object, "removeProperty", [&](JSBridge* bridge, JSObjectRef self, JSValueRef* exception) {
            JSStringRef key = makeString(nameOf(name).data(), nameOf(name).size());
            const bool removed = JSObjectDeleteProperty(bridge->m_context, self, key, exception);
            JSStringRelease(key);
            return removed;
        });
    }

    static bool enumerate(NPObject* object, NPIdentifier** names, uint32_t* count) {
        return run(object, "enumerate", [&](JSBridge* bridge, JSObjectRef self, JSValueRef*) {
            JSPropertyNameArrayRef array = JSObjectCopyPropertyNames(bridge->m_context, self);
            const size_t size = JSPropertyNameArrayGetCount(array);
            *names = static_cast<NPIdentifier*>(
                npn::memAlloc(static_cast<uint32_t>(size * sizeof(NPIdentifier) + 1)));
            if (*names)
                for (size_t i = 0; i < size; ++i)
                    (*names)[i] = identifierOf(JSPropertyNameArrayGetNameAtIndex(array, i));
            *count = *names ? static_cast<uint32_t>(size) : 0;
            JSPropertyNameArrayRelease(array);
            return *names != nullptr;
        });
    }

    static NPClass table;
};

NPClass ScriptObjectClass::table = {NP_CLASS_STRUCT_VERSION,           ScriptObjectClass::allocate,
                                    ScriptObjectClass::deallocate,     nullptr,
                                    ScriptObjectClass::hasMethod,      ScriptObjectClass::invoke,
                                    ScriptObjectClass::invokeDefault,  ScriptObjectClass::hasProperty,
                                    ScriptObjectClass::getProperty,    ScriptObjectClass::setProperty,
                                    ScriptObjectClass::removeProperty, ScriptObjectClass::enumerate,
                                    ScriptObjectClass::construct};

NPClass* JSBridge::scriptObjectClass() {
    return &ScriptObjectClass::table;
}

JSContextGroupRef JSBridge::threadGroup() {
    // The engine reads its options once, when the first group is made:
    // collections then stop the VM rather than run beside it. A setting
    // already in the environment is kept. A collection the engine's timers
    // ask for still runs on its collector thread once the page thread
    // leaves the engine, a hand-off the race detector cannot follow: its
    // build turns those timers off, and the page's loop runs their full
    // collection on the page thread itself (Page::runEngineWork).
    static std::once_flag options;
    std::call_once(options, [] {
        setenv("JSC_useConcurrentGC", "false", 0);
#if defined(__SANITIZE_THREAD__)
        Quorvex_DisableCollectionTimers();
#endif
    });
    // The first page thread is the engine's main thread: the engine's own
    // work for it (what its timed full collection needs) runs on that
    // thread's loop. The group's deferred work (its collector's timers,
    // finalization callbacks) lands on the thread's main context, which the
    // page's loop runs (Page::runEngineWork).
    static thread_local JSContextGroupRef group = [] {
        Quorvex_WTFInitializeMainThread();
        return Quorvex_JSContextGroupCreate();
    }();
    return group;
}

JSBridge::JSBridge(JSGlobalContextRef context, PageWatchdog& watchdog)
    : m_context(context), m_watchdog(watchdog) {}

JSBridge::~JSBridge() = default;

JSClassRef JSBridge::objectClass() {
    static JSClassRef jsClass = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NPObject";
        definition.hasProperty = hasProperty;
        definition.getProperty = getProperty;
        definition.setProperty = setProperty;
        definition.callAsFunction = call;
        return JSClassCreate(&definition);
    }();
    return jsClass;
}

JSClassRef JSBridge::methodClass() {
    static JSClassRef jsClass = [] {
        JSClassDefinition definition = kJSClassDefinitionEmpty;
        definition.className = "NPMethod";
        definition.callAsFunction = call;
        return JSClassCreate(&definition);
    }();
    return jsClass;
}

JSValueRef JSBridge::error(const std::string& message) {
    JSStringRef text = makeString(message.data(), message.size());
    JSValueRef argument = JSValueMakeString(m_context, text);
    JSStringRelease(text);
    return JSObjectMakeError(m_context, 1, &argument, nullptr);
}

std::string JSBridge::exceptionText(JSValueRef exception) {
    if (m_watchdog.stopped() && JSValueIsObject(m_context, exception))
        return "(an object of a page that has ended)";
    return text(exception);
}

std::string JSBridge::text(JSValueRef value) {
    JSStringRef string = JSValueToStringCopy(m_context, value, nullptr);
    if (!string) return "(no text)";
    std::string out = utf8(string);
    JSStringRelease(string);
    return out;
}

JSValueRef JSBridge::toScript(const NPVariant& value) {
    switch (value.type) {
        case NPVariantType_Null:
            return JSValueMakeNull(m_context);
        case NPVariantType_Bool:
            return JSValueMakeBoolean(m_context, value.value.boolValue);
        case NPVariantType_Int32:
            return JSValueMakeNumber(m_context, value.value.intValue);
        case NPVariantType_Double:
            return JSValueMakeNumber(m_context, value.value.doubleValue);
        case NPVariantType_String: {
            const NPString& string = value.value.stringValue;
            JSStringRef text = makeString(string.UTF8Characters ? string.UTF8Characters : "",
                                          string.UTF8Characters ? string.UTF8Length : 0);
            JSValueRef result = JSValueMakeString(m_context, text);
            JSStringRelease(text);
            return result;
        }
        case NPVariantType_Object: {
            NPObject* object = value.value.objectValue;
            if (!object) return JSValueMakeNull(m_context);
            if (object->_class == scriptObjectClass() && static_cast<ScriptObject*>(object)->bridge == this)
                return static_cast<ScriptObject*>(object)->object;
            return wrap(object);
        }
        case NPVariantType_Void:
        default:
            return JSValueMakeUndefined(m_context);
    }
}

void JSBridge::toVariant(JSValueRef value, NPVariant& out) {
    VOID_TO_NPVARIANT(out);
    switch (JSValueGetType(m_context, value)) {
        case kJSTypeNull:
            NULL_TO_NPVARIANT(out);
            break;
        case kJSTypeBoolean:
            BOOLEAN_TO_NPVARIANT(JSValueToBoolean(m_context, value), out);
            break;
        case kJSTypeNumber: {
            const double number = JSValueToNumber(m_context, value, nullptr);
            if (number == std::trunc(number) && std::fabs(number) <= 2147483647.0 &&
                !(number == 0 && std::signbit(number)))
                INT32_TO_NPVARIANT(static_cast<int32_t>(number), out);
            else
                DOUBLE_TO_NPVARIANT(number, out);
            break;
        }
        case kJSTypeString: {
            const std::string bytes = text(value);
            char* copy = static_cast<char*>(npn::memAlloc(static_cast<uint32_t>(bytes.size() + 1)));
            if (!copy) break;
            std::memcpy(copy, bytes.c_str(), bytes.size() + 1);
            STRINGN_TO_NPVARIANT(copy, bytes.size(), out);
            break;
        }
        case kJSTypeObject: {
            NPObject* object = npObject(JSValueToObject(m_context, value, nullptr));
            if (object)
                OBJECT_TO_NPVARIANT(object, out);
            else
                NULL_TO_NPVARIANT(out);
            break;
        }
        default:
            break;
    }
}

bool JSBridge::evaluate(NPObject* object, const NPString& script, NPVariant& result) {
    if (m_closed || object->_class != scriptObjectClass()) return false;
    ScriptObject* target = static_cast<ScriptObject*>(object);
    if (target->bridge != this) return false;
    PageWatchdog::Run entry(m_watchdog);
    if (!entry) return false;
    JSStringRef text = makeString(script.UTF8Characters ? script.UTF8Characters : "",
                                  script.UTF8Characters ? script.UTF8Length : 0);
    JSValueRef exception = nullptr;
    JSValueRef value = JSEvaluateScript(m_context, text, target->object, nullptr, 1, &exception);
    JSStringRelease(text);
    if (exception || !value) {
        static HostLog::Place place;
        place.write(
            [&] { return "script error in NPN_Evaluate: " + (exception ? exceptionText(exception) : ""); });
        return false;
    }
    toVariant(value, result);
    return true;
}

NPObject* JSBridge::npObject(JSObjectRef object) {
    if (!object || m_closed) return nullptr;
    if (JSValueIsObjectOfClass(m_context, object, objectClass())) {
        Held* held = static_cast<Held*>(JSObjectGetPrivate(object));
        return held ? npn::retainObject(held->object) : nullptr;
    }
    auto found = m_scriptObjects.find(object);
    if (found != m_scriptObjects.end()) return npn::retainObject(found->second);
    ScriptObject* script = static_cast<ScriptObject*>(npn::createObject(nullptr, scriptObjectClass()));
    if (!script) return nullptr;
    script->bridge = this;
    script->object = object;
    JSValueProtect(m_context, object);
    m_scriptObjects[object] = script;
    return script;
}

JSObjectRef JSBridge::wrap(NPObject* object) {
    auto found = m_wrappers.find(object);
    if (found != m_wrappers.end()) return found->second->script;
    Held* held = hold(object, nullptr);
    held->script = JSObjectMake(m_context, objectClass(), held);
    JSValueProtect(m_context, held->script);
    m_wrappers[object] = held;
    return held->script;
}

JSObjectRef JSBridge::method(NPObject* object, NPIdentifier name) {
    auto found = m_methods.find(std::make_pair(object, name));
    if (found != m_methods.end()) return found->second->script;
    Held* held = hold(object, name);
    held->script = JSObjectMake(m_context, methodClass(), held);
    JSValueProtect(m_context, held->script);
    m_methods[std::make_pair(object, name)] = held;
    return held->script;
}

JSBridge::Held* JSBridge::hold(NPObject* object, NPIdentifier name) {
    m_held.push_back(Held{this, npn::retainObject(object), name, nullptr, {}});
    m_held.back().self = std::prev(m_held.end());
    return &m_held.back();
}

void JSBridge::letGo(Held* held) {
    NPObject* object = held->object;
    JSObjectSetPrivate(held->script, nullptr);
    JSValueUnprotect(m_context, held->script);
    m_held.erase(held->self);
    npn::releaseObject(object);
}

void JSBridge::releaseObjectsOf(NPP owner) {
    NPHost* host = NPHost::current();
    if (!host) return;
    for (NPObject* object : host->objectsOf(owner)) {
        auto wrapper = m_wrappers.find(object);
        if (wrapper != m_wrappers.end()) {
            Held* held = wrapper->second;
            m_wrappers.erase(wrapper);
            letGo(held);
        }
        for (auto it = m_methods.begin(); it != m_methods.end();) {
            if (it->first.first == object) {
                Held* held = it->second;
                it = m_methods.erase(it);
                letGo(held);
            } else {
                ++it;
            }
        }
    }
}

void JSBridge::close() {
    m_closed = true;
    m_wrappers.clear();
    m_methods.clear();
    while (!m_held.empty()) letGo(&m_held.front());
    // NPObjects the plug-ins still hold keep their memory but no script.
    for (auto& entry : m_scriptObjects) {
        entry.second->bridge = nullptr;
        JSValueUnprotect(m_context, entry.first);
    }
    m_scriptObjects.clear();
}

bool JSBridge::hasProperty(JSContextRef, JSObjectRef object, JSStringRef name) {
    Held* held = static_cast<Held*>(JSObjectGetPrivate(object));
    if (!held || !onPluginThread("script property check")) return false;
    NPObject* target = held->object;
    const NPIdentifier id = identifierOf(name);
    return (target->_class->hasProperty && target->_class->hasProperty(target, id)) ||
           (target->_class->hasMethod && target->_class->hasMethod(target, id));
}

JSValueRef JSBridge::getProperty(JSContextRef, JSObjectRef object, JSStringRef name, JSValueRef* exception) {
    Held* held = static_cast<Held*>(JSObjectGetPrivate(object));
    if (!held) return nullptr;
    JSBridge* bridge = held->bridge;
    if (bridge->ended(exception)) return nullptr;
    NPHost* host = NPHost::current();
    NPObject* target = npn::retainObject(held->object);
    NPClass* npClass = target->_class;
    const NPIdentifier id = identifierOf(name);
    std::string message;
    host->takeException(message);
    JSValueRef result = nullptr;
    if (npClass->hasProperty && npClass->hasProperty(target, id)) {
        NPVariant value;
        VOID_TO_NPVARIANT(value);
        const bool ok = npClass->getProperty && npClass->getProperty(target, id, &value);
        if (host->takeException(message))
            *exception = bridge->error(message);
        else if (!ok)
            *exception = bridge->error("Error getting property " + utf8(name) + " on NPObject");
        else
            result = bridge->toScript(value);
        npn::releaseVariantValue(&value);
        if (!result) result = JSValueMakeUndefined(bridge->m_context);
    } else if (npClass->hasMethod && npClass->hasMethod(target, id)) {
        result = bridge->method(target, id);
    }
    npn::releaseObject(target);
    return result;
}

bool JSBridge::setProperty(JSContextRef, JSObjectRef object, JSStringRef name, JSValueRef value,
                           JSValueRef* exception) {
    Held* held = static_cast<Held*>(JSObjectGetPrivate(object));
    if (!held) return false;
    JSBridge* bridge = held->bridge;
    if (bridge->ended(exception)) return true;
    NPHost* host = NPHost::current();
    NPObject* target = npn::retainObject(held->object);
    NPClass* npClass = target->_class;
    const NPIdentifier id = identifierOf(name);
    bool handled = false;
    if (npClass->hasProperty && npClass->hasProperty(target, id)) {
        handled = true;
        NPVariant variant;
        bridge->toVariant(value, variant);
        std::string message;
        host->takeException(message);
        const bool ok = npClass->setProperty && npClass->setProperty(target, id, &variant);
        if (host->takeException(message))
            *exception = bridge->error(message);
        else if (!ok)
            *exception = bridge->error("Error setting property " + utf8(name) + " on NPObject");
        npn::releaseVariantValue(&variant);
    }
    npn::releaseObject(target);
    return handled;
}

bool JSBridge::ended(JSValueRef* exception) {
    if (!m_watchdog.stopped()) return false;
    *exception = error("the page has ended");
    return true;
}

JSValueRef JSBridge::call(JSContextRef context, JSObjectRef function, JSObjectRef, size_t count,
                          const JSValueRef arguments[], JSValueRef* exception) {
    Held* held = static_cast<Held*>(JSObjectGetPrivate(function));
    if (!held) {
        JSStringRef text = JSStringCreateWithUTF8CString("the plug-in object is gone");
        JSValueRef message = JSValueMakeString(context, text);
        JSStringRelease(text);
        *exception = JSObjectMakeError(context, 1, &message, nullptr);
        return JSValueMakeUndefined(context);
    }
    return held->bridge->invoke(held->object, held->name, count, arguments, exception);
}

JSValueRef JSBridge::invoke(NPObject* object, NPIdentifier name, size_t count, const JSValueRef arguments[],
                            JSValueRef* exception) {
    if (ended(exception)) return JSValueMakeUndefined(m_context);
    const bool byName = name != nullptr;
    NPHost* host = NPHost::current();
    NPObject* target = npn::retainObject(object);
    NPClass* npClass = target->_class;
    std::vector<NPVariant> args(count);
    for (size_t i = 0; i < count; ++i) toVariant(arguments[i], args[i]);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    std::string message;
    host->takeException(message);
    const uint32_t argc = static_cast<uint32_t>(count);
    const bool ok =
        byName ? npClass->invoke && npClass->invoke(target, name, args.data(), argc, &result)
               : npClass->invokeDefault && npClass->invokeDefault(target, args.data(), argc, &result);
    JSValueRef value = JSValueMakeUndefined(m_context);
    if (host->takeException(message))
        *exception = error(message);
    else if (!ok)
        *exception = error("Error calling method " + nameOf(name) + " on NPObject");
    else
        value = toScript(result);
    npn::releaseVariantValue(&result);
    for (NPVariant& arg : args) npn::releaseVariantValue(&arg);
    npn::releaseObject(target);
    return value;
}

}  // namespace npapihost
