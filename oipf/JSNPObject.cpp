#include "JSNPObject.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "CDAEBrowserAPI.h"
#include "CJSEvent.h"
#include "IJSObjCreation.h"
#include "JSNpapiObject.h"
#include "OipfLog.h"
#include "ScriptArguments.h"

namespace OipfJavaScript {

namespace {

const char kDefaultAgentName[] = "__OIPF_DEFAULT_";

// A string argument that points at text (the browser copies it).
NPVariant StringArgument(const std::string& text) {
    NPVariant value;
    STRINGN_TO_NPVARIANT(text.data(), static_cast<uint32_t>(text.size()), value);
    return value;
}

// "scheme://authority" of a URL: up to the first '/' after its "//"; the
// whole text without a "//" or without a further '/'.
std::string originOf(const std::string& url) {
    const size_t slashes = url.find("//");
    if (slashes == std::string::npos) return url;
    const size_t end = url.find('/', slashes + 2);
    return end == std::string::npos ? url : url.substr(0, end);
}

bool hasPrefix(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace

JSNPObject::JSNPObject(const char* name, NPP npp, NPNetscapeFuncs* browserFuncs)
    : m_pNPNFuncs(browserFuncs),
      m_npp(npp),
      m_agentName(kDefaultAgentName),
      m_browserAPI(CDAEBrowserAPI::Instance()),
      m_name(name ? name : "") {
    _class = nullptr;
    referenceCount = 0;
    t_RegisterMethod("addEventListener", make_method(this, &JSNPObject::m_AddEventListener));
    t_RegisterMethod("removeEventListener", make_method(this, &JSNPObject::m_RemoveEventListener));
    t_RegisterMethod("toString", make_method(this, &JSNPObject::m_ToString));
}

JSNPObject::~JSNPObject() {
    m_npp = nullptr;
    for (auto& entry : m_customProperties) {
        m_pNPNFuncs->releasevariantvalue(entry.second);
        delete entry.second;
    }
    m_customProperties.clear();
    // The listeners' references go with the object that held them.
    for (auto& entry : m_listeners) m_pNPNFuncs->releaseobject(entry.second);
    m_listeners.clear();
    m_listenerBytes = 0;
    m_propertyFunctors.clear();
    m_methodFunctors.clear();
    m_propertyNames.clear();
    m_methodNames.clear();
}

void JSNPObject::Invalidate() {
    OIPF_LOG(kLevelTrace, kModuleFramework, "JSNPObject::Invalidate() %p %d", static_cast<void*>(this),
             static_cast<int>(referenceCount));
    m_npp = nullptr;
}

bool JSNPObject::InvokeDefault(const NPVariant*, uint32_t, NPVariant*) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "JSNPObject::InvokeDefault() %p", static_cast<void*>(this));
    return false;
}

IPropertyFunctor* JSNPObject::m_PropertyFunctor(NPIdentifier id, const char* unknown, const char* noFunctor) {
    if (m_propertyNames.find(id) == m_propertyNames.end()) {
        OIPF_LOG(kLevelError, kModuleFramework, "%s", unknown);
        return nullptr;
    }
    auto functor = m_propertyFunctors.find(id);
    if (functor == m_propertyFunctors.end() || !functor->second) {
        OIPF_LOG(kLevelError, kModuleFramework, "%s", noFunctor);
        return nullptr;
    }
    return functor->second.get();
}

bool JSNPObject::SetProperty(NPIdentifier id, const NPVariant* value) {
    IPropertyFunctor* functor = m_PropertyFunctor(id, "SetProperty() failed", "SetProperty() has NO functor");
    return functor && functor->SetProp(value);
}

bool JSNPObject::RemoveProperty(NPIdentifier) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "JSNPObject::RemoveProperty()");
    return false;
}

bool JSNPObject::Enumerate(NPIdentifier**, uint32_t*) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "JSNPObject::Enumerate()");
    return false;
}

bool JSNPObject::Construct(const NPVariant*, uint32_t, NPVariant*) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "JSNPObject::Construct()");
    return false;
}

void JSNPObject::SetWindow(NPWindow*) {}

void JSNPObject::SetAttributes(int16_t, char*[], char*[]) {}

void JSNPObject::SetMimeType(const char*) {}

int16_t JSNPObject::HandleEvent(void*) {
    return 0;
}

NPError JSNPObject::NewStream(NPStream*) {
    return NPERR_INVALID_PARAM;
}

NPError JSNPObject::DestroyStream(NPStream*, NPReason) {
    return NPERR_INVALID_PARAM;
}

int32_t JSNPObject::WriteReady(NPStream*) {
    return -1;
}

int32_t JSNPObject::Write(NPStream*, int32_t, int32_t, void*) {
    return -1;
}

bool JSNPObject::t_AllowEventListener() {
    return true;
}

bool JSNPObject::HasMethod(NPIdentifier id) {
    return m_methodNames.find(id) != m_methodNames.end();
}

bool JSNPObject::Invoke(NPIdentifier id, const NPVariant* args, uint32_t count, NPVariant* result) {
    if (m_methodNames.find(id) == m_methodNames.end()) {
        OIPF_LOG(kLevelError, kModuleFramework, "Invoke() failed");
        return false;
    }
    auto functor = m_methodFunctors.find(id);
    if (functor == m_methodFunctors.end() || !functor->second) {
        OIPF_LOG(kLevelError, kModuleFramework, "Invoke() functor NOT found");
        return false;
    }
    return (*functor->second)(args, count, result);
}

bool JSNPObject::HasProperty(NPIdentifier id) {
    return m_customProperties.find(id) != m_customProperties.end() ||
           m_propertyNames.find(id) != m_propertyNames.end();
}

bool JSNPObject::GetProperty(NPIdentifier id, NPVariant* result) {
    auto custom = m_customProperties.find(id);
    if (custom != m_customProperties.end()) {
        const NPVariant& value = *custom->second;
        if (NPVARIANT_IS_STRING(value)) {
            const NPString& text = NPVARIANT_TO_STRING(value);
            char* copy = static_cast<char*>(m_pNPNFuncs->memalloc(text.UTF8Length + 1));
            if (copy) {
                std::memcpy(copy, text.UTF8Characters, text.UTF8Length);
                copy[text.UTF8Length] = '\0';
                STRINGN_TO_NPVARIANT(copy, text.UTF8Length, *result);
            }
        } else if (NPVARIANT_IS_OBJECT(value)) {
            OBJECT_TO_NPVARIANT(m_pNPNFuncs->retainobject(NPVARIANT_TO_OBJECT(value)), *result);
        } else {
            *result = value;
        }
        return true;
    }
    IPropertyFunctor* functor =
        m_PropertyFunctor(id, "GetProperty() failed", "GetProperty() has no functor!");
    return functor && functor->GetProp(result);
}

void JSNPObject::t_RegisterMethod(const char* name, IMethodFunctor* functor) {
    std::unique_ptr<IMethodFunctor> owned(functor);
    const NPIdentifier id = m_pNPNFuncs->getstringidentifier(name);
    if (!id) return;
    m_methodNames[id] = name;
    m_methodFunctors[id] = std::move(owned);
}

void JSNPObject::t_RegisterProperty(const char* name, IPropertyFunctor* functor) {
    std::unique_ptr<IPropertyFunctor> owned(functor);
    const NPIdentifier id = m_pNPNFuncs->getstringidentifier(name);
    if (!id) return;
    m_propertyNames[id] = name;
    m_propertyFunctors[id] = std::move(owned);
}

void JSNPObject::AddCustomProperty(const char* name, NPVariant* value) {
    const NPIdentifier id = value ? m_pNPNFuncs->getstringidentifier(name) : nullptr;
    if (!id) {
        if (value) {
            m_pNPNFuncs->releasevariantvalue(value);
            delete value;
        }
        return;
    }
    NPVariant*& slot = m_customProperties[id];
    if (slot && slot != value) {
        m_pNPNFuncs->releasevariantvalue(slot);
        delete slot;
    }
    slot = value;
}

void JSNPObject::t_RegisterConstant(const char* name, int32_t value) {
    NPVariant* record = new NPVariant;
    if (!record) return;
    INT32_TO_NPVARIANT(value, *record);
    AddCustomProperty(name, record);
}

bool JSNPObject::m_ListenerArguments(const char* method, const NPVariant* args, uint32_t count,
                                     std::string& type) {
    if (count != 3) {
        OIPF_LOG(kLevelError, kModuleFramework, "%s() wrong number of args", method);
        return false;
    }
    if (!NPVARIANT_IS_STRING(args[0]) || !NPVARIANT_IS_OBJECT(args[1]) || !NPVARIANT_IS_BOOLEAN(args[2])) {
        OIPF_LOG(kLevelError, kModuleFramework, "%s() wrong type of args", method);
        return false;
    }
    // A type with a character above 0xFF counts as far as it was narrowed.
    t_NPVariantToString(args[0], type, true);
    OIPF_LOG(kLevelTrace, kModuleFramework, "type %s, object %p, useCapture %s", type.c_str(),
             static_cast<void*>(NPVARIANT_TO_OBJECT(args[1])),
             NPVARIANT_TO_BOOLEAN(args[2]) ? "true" : "false");
    return true;
}

bool JSNPObject::m_AddEventListener(const NPVariant* args, uint32_t count, NPVariant* result) {
    if (!t_AllowEventListener()) return true;
    std::string type;
    if (!m_ListenerArguments("addEventListener", args, count, type)) return false;
    NPObject* listener = NPVARIANT_TO_OBJECT(args[1]);
    const auto range = m_listeners.equal_range(type);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == listener) {
            OIPF_LOG(kLevelTrace, kModuleFramework, "EventListener already added");
            return true;
        }
    }
    if (m_listeners.size() >= kMaxListeners || m_listenerBytes + type.size() > kMaxListenerBytes) {
        OIPF_LOG(
            kLevelError, kModuleFramework,
            "addEventListener() refused: %zu listeners with %zu bytes of types held, a type of %zu bytes",
            m_listeners.size(), m_listenerBytes, type.size());
        return false;
    }
    m_listeners.emplace_hint(range.second, type, m_pNPNFuncs->retainobject(listener));
    m_listenerBytes += type.size();
    OIPF_LOG(kLevelTrace, kModuleFramework, "EventListener added");
    VOID_TO_NPVARIANT(*result);
    return true;
}

bool JSNPObject::m_RemoveEventListener(const NPVariant* args, uint32_t count, NPVariant* result) {
    if (!t_AllowEventListener()) return true;
    std::string type;
    if (!m_ListenerArguments("removeEventListener", args, count, type)) return false;
    NPObject* listener = NPVARIANT_TO_OBJECT(args[1]);
    const auto range = m_listeners.equal_range(type);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second != listener) continue;
        m_listeners.erase(it);
        m_listenerBytes -= type.size();
        m_pNPNFuncs->releaseobject(listener);
        OIPF_LOG(kLevelTrace, kModuleFramework, "Remove %s EventListener()", type.c_str());
        VOID_TO_NPVARIANT(*result);
        return true;
    }
    return false;
}

bool JSNPObject::m_ToString(const NPVariant*, uint32_t, NPVariant* result) {
    t_StringToNPVariant(m_name, *result);
    return true;
}

bool JSNPObject::t_NPVariantToInt(const NPVariant& value, int& out) {
    if (NPVARIANT_IS_INT32(value)) {
        out = NPVARIANT_TO_INT32(value);
        return true;
    }
    if (!NPVARIANT_IS_DOUBLE(value)) return false;
    const double number = NPVARIANT_TO_DOUBLE(value);
    if (std::isnan(number))
        out = 0;
    else if (number >= static_cast<double>(INT_MAX))
        out = INT_MAX;
    else if (number <= static_cast<double>(INT_MIN))
        out = INT_MIN;
    else
        out = static_cast<int>(number);
    return true;
}

bool JSNPObject::t_NPVariantToInt(const NPVariant& value, unsigned& out) {
    if (NPVARIANT_IS_INT32(value)) {
        const int32_t number = NPVARIANT_TO_INT32(value);
        out = number < 0 ? 0u : static_cast<unsigned>(number);
        return true;
    }
    if (!NPVARIANT_IS_DOUBLE(value)) return false;
    const double number = NPVARIANT_TO_DOUBLE(value);
    if (std::isnan(number) || number <= 0)
        out = 0;
    else if (number >= static_cast<double>(UINT_MAX))
        out = UINT_MAX;
    else
        out = static_cast<unsigned>(number);
    return true;
}

bool JSNPObject::t_NPVariantToDouble(const NPVariant& value, double& out) {
    if (NPVARIANT_IS_DOUBLE(value)) {
        out = NPVARIANT_TO_DOUBLE(value);
        return true;
    }
    if (!NPVARIANT_IS_INT32(value)) return false;
    out = NPVARIANT_TO_INT32(value);
    return true;
}

bool JSNPObject::t_NPVariantToString(const NPVariant& value, std::string& out, bool toCodePoints) {
    if (!NPVARIANT_IS_STRING(value)) return false;
    const NPString& text = NPVARIANT_TO_STRING(value);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.UTF8Characters);
    const uint32_t size = bytes ? text.UTF8Length : 0;
    for (uint32_t i = 0; i < size; ++i) {
        const unsigned char byte = bytes[i];
        if (!toCodePoints || byte < 0x80) {
            out += static_cast<char>(byte);
            continue;
        }
        // Only two-byte sequences of U+0080 to U+00FF narrow to one byte; the
        // second byte must continue the sequence.
        if ((byte == 0xC2 || byte == 0xC3) && i + 1 < size && (bytes[i + 1] & 0xC0) == 0x80) {
            const unsigned char code =
                static_cast<unsigned char>(((byte << 6) + (bytes[i + 1] & 0x3F)) & 0xFF);
            out += static_cast<char>(code);
            ++i;
            continue;
        }
        OIPF_LOG(kLevelError, kModuleFramework, "Invalid UTF8 to convert to code point (0-255), got 0x%02X",
                 byte);
        return false;
    }
    return true;
}

char* JSNPObject::t_CopyText(const std::string& text) {
    char* copy = static_cast<char*>(m_pNPNFuncs->memalloc(static_cast<uint32_t>(text.size() + 1)));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

bool JSNPObject::t_StringToNPVariant(const std::string& text, NPVariant& result) {
    if (text.empty()) {
        NULL_TO_NPVARIANT(result);
        return true;
    }
    char* copy = t_CopyText(text);
    if (!copy) return false;
    STRINGN_TO_NPVARIANT(copy, static_cast<uint32_t>(text.size()), result);
    return true;
}

bool JSNPObject::t_Usable(const char* service) {
    if (m_npp) return true;
    OIPF_LOG(kLevelError, kModuleFramework, "%s, Object has been invalidated! (m_npp is NULL)", service);
    return false;
}

NPObject* JSNPObject::t_WindowObject() {
    NPObject* window = nullptr;
    if (m_pNPNFuncs->getvalue(m_npp, NPNVWindowNPObject, &window) != NPERR_NO_ERROR) return nullptr;
    return window;
}

void JSNPObject::t_CallEventListeners(const std::string& type, NPObject* eventObject) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "t_CallEventListeners(%s)", type.c_str());
    if (!t_Usable("t_CallEventListeners")) return;
    NPNetscapeFuncs* funcs = m_pNPNFuncs;
    const NPP npp = m_npp;
    std::vector<NPObject*> listeners;
    const auto range = m_listeners.equal_range(type);
    for (auto it = range.first; it != range.second; ++it)
        listeners.push_back(funcs->retainobject(it->second));
    OIPF_LOG(kLevelTrace, kModuleFramework, "There are %d callbacks for this event",
             static_cast<int>(listeners.size()));
    // A listener may drop the page's last reference to this object.
    funcs->retainobject(this);
    for (NPObject* listener : listeners) {
        if (m_npp == npp) {
            NPVariant argument;
            if (eventObject)
                OBJECT_TO_NPVARIANT(eventObject, argument);
            else
                NULL_TO_NPVARIANT(argument);
            NPVariant result;
            VOID_TO_NPVARIANT(result);
            OIPF_LOG(kLevelTrace, kModuleListeners, "call listener %p", static_cast<void*>(listener));
            funcs->invokeDefault(npp, listener, &argument, 1, &result);
            funcs->releasevariantvalue(&result);
        } else {
            OIPF_LOG(kLevelError, kModuleFramework, "JSNPObject deleted?");
        }
        funcs->releaseobject(listener);
    }
    funcs->releaseobject(this);
}

bool JSNPObject::t_CallEventHandler(NPObject* handler, const std::vector<NPVariant>& args) {
    if (!t_Usable("t_CallEventHandler") || !handler) return false;
    NPNetscapeFuncs* funcs = m_pNPNFuncs;
    const NPP npp = m_npp;
    std::vector<NPVariant> array(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        if (NPVARIANT_IS_STRING(args[i])) {
            const NPString& text = NPVARIANT_TO_STRING(args[i]);
            char* copy = t_CopyText(std::string(text.UTF8Characters, text.UTF8Length));
            if (copy)
                STRINGN_TO_NPVARIANT(copy, text.UTF8Length, array[i]);
            else
                VOID_TO_NPVARIANT(array[i]);
        } else if (NPVARIANT_IS_OBJECT(args[i])) {
            OBJECT_TO_NPVARIANT(funcs->retainobject(NPVARIANT_TO_OBJECT(args[i])), array[i]);
        } else {
            array[i] = args[i];
        }
    }
    // The handler may replace itself or drop this object while it runs.
    funcs->retainobject(handler);
    funcs->retainobject(this);
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool called =
        funcs->invokeDefault(npp, handler, array.data(), static_cast<uint32_t>(array.size()), &result);
    if (m_npp != npp)
        OIPF_LOG(kLevelError, kModuleFramework, "JSNPObject deleted? %p %p", static_cast<void*>(npp),
                 static_cast<void*>(m_npp));
    funcs->releasevariantvalue(&result);
    for (NPVariant& argument : array) funcs->releasevariantvalue(&argument);
    funcs->releaseobject(handler);
    funcs->releaseobject(this);
    return called;
}

NPObject* JSNPObject::t_CreateEventObject(const std::string& type, NPObject* target) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "t_CreateEventObject(%s)", type.c_str());
    if (!t_Usable("t_CreateEventObject")) return nullptr;
    if (!JSNpapiObject<CJSEvent>::s_pNPNFuncs) JSNpapiObject<CJSEvent>::s_pNPNFuncs = m_pNPNFuncs;
    NPObject* object = m_pNPNFuncs->createobject(m_npp, &JSNpapiObject<CJSEvent>::s_npclass);
    if (!object) {
        OIPF_LOG(kLevelError, kModuleFramework, "CreateEventObject failed");
        return nullptr;
    }
    static_cast<CJSEvent*>(static_cast<JSNPObject*>(object))->Set(type, target);
    return object;
}

bool JSNPObject::t_CreateJSObject(const std::string& className, const std::vector<std::string>& args,
                                  bool withAgentKey, NPObject*& out) {
    if (!t_Usable("t_CreateJSObject")) return false;
    if (!isScriptIdentifier(className)) {
        OIPF_LOG(kLevelError, kModuleFramework, "t_CreateJSObject() %s is no constructor name",
                 className.c_str());
        return false;
    }
    NPObject* constructor = nullptr;
    if (withAgentKey) {
        // The browser's own class, never the page's window: a page may have
        // replaced the name before this instance started.
        constructor = IJSObjCreation::Instance()->GetClass(m_npp, className);
        if (!constructor) {
            OIPF_LOG(kLevelError, kModuleFramework, "t_CreateJSObject() the browser has no class %s",
                     className.c_str());
            return false;
        }
    } else {
        NPObject* window = t_WindowObject();
        if (!window) return false;
        NPVariant value;
        VOID_TO_NPVARIANT(value);
        if (m_pNPNFuncs->getproperty(m_npp, window, m_pNPNFuncs->getstringidentifier(className.c_str()),
                                     &value) &&
            NPVARIANT_IS_OBJECT(value))
            constructor = NPVARIANT_TO_OBJECT(value);
        else
            m_pNPNFuncs->releasevariantvalue(&value);
        m_pNPNFuncs->releaseobject(window);
    }
    // The key stays out of the log: only its place is traced.
    OIPF_LOG(kLevelTrace, kModuleFramework, "t_CreateJSObject() new %s(%s%u texts)", className.c_str(),
             withAgentKey ? "<agent key>, " : "", static_cast<unsigned>(args.size()));
    if (!constructor || !m_pNPNFuncs->construct) {
        OIPF_LOG(kLevelError, kModuleFramework, "Failed to get object.");
        if (constructor) m_pNPNFuncs->releaseobject(constructor);
        return false;
    }
    const std::string key =
        withAgentKey ? IJSObjCreation::Instance()->GetAgentKey(m_agentName) : std::string();
    std::vector<NPVariant> arguments;
    if (withAgentKey) arguments.push_back(StringArgument(key));
    for (const std::string& argument : args) arguments.push_back(StringArgument(argument));
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool made = m_pNPNFuncs->construct(m_npp, constructor, arguments.data(),
                                             static_cast<uint32_t>(arguments.size()), &result);
    m_pNPNFuncs->releaseobject(constructor);
    OIPF_LOG(kLevelTrace, kModuleFramework, "Construct %s, Object? %s", made ? "succeeded" : "failed",
             NPVARIANT_IS_OBJECT(result) ? "YES" : "NO");
    if (made && NPVARIANT_IS_OBJECT(result)) {
        out = NPVARIANT_TO_OBJECT(result);
        return true;
    }
    OIPF_LOG(kLevelError, kModuleFramework, "Failed to get object.");
    m_pNPNFuncs->releasevariantvalue(&result);
    return false;
}

bool JSNPObject::m_EvaluateLocation(NPObject* window, std::string& href) {
    static const char kScript[] = "document.location.href";
    NPString text = {kScript, static_cast<uint32_t>(sizeof(kScript) - 1)};
    NPVariant result;
    VOID_TO_NPVARIANT(result);
    const bool evaluated = m_pNPNFuncs->evaluate(m_npp, window, &text, &result);
    OIPF_LOG(kLevelTrace, kModuleFramework, "Evaluate %s", evaluated ? "succeeded" : "failed");
    OIPF_LOG(kLevelTrace, kModuleFramework, "String? %s", NPVARIANT_IS_STRING(result) ? "YES" : "NO");
    const bool found = evaluated && NPVARIANT_IS_STRING(result);
    if (found) {
        const NPString& value = NPVARIANT_TO_STRING(result);
        href.assign(value.UTF8Characters ? value.UTF8Characters : "",
                    value.UTF8Characters ? value.UTF8Length : 0);
    }
    m_pNPNFuncs->releasevariantvalue(&result);
    return found;
}

bool JSNPObject::t_GetDocumentLocation(std::string& out) {
    if (!t_Usable("t_GetDocumentLocation")) return false;
    NPObject* window = t_WindowObject();
    if (!window) return false;
    std::string href;
    const bool found = m_EvaluateLocation(window, href);
    m_pNPNFuncs->releaseobject(window);
    if (!found) {
        OIPF_LOG(kLevelError, kModuleFramework, "failed to get document location.");
        return false;
    }
    const size_t slash = href.rfind('/');
    out = slash == std::string::npos ? href : href.substr(0, slash);
    OIPF_LOG(kLevelTrace, kModuleFramework, "success to get document url:%s (location:%s)", out.c_str(),
             href.c_str());
    return true;
}

bool JSNPObject::t_MakeAbsolutePath(std::string& path) {
    OIPF_LOG(kLevelTrace, kModuleFramework, "m_MakeAbsolutePath from %s", path.c_str());
    if (hasPrefix(path, "dvb:") || hasPrefix(path, "http:") || hasPrefix(path, "https:")) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "the path is already absolute path");
        return true;
    }
    std::string location;
    if (!t_GetDocumentLocation(location)) {
        OIPF_LOG(kLevelError, kModuleFramework, "failed to get the document location");
        return false;
    }
    path = location + (path.empty() || path[0] != '/' ? "/" : "") + path;
    OIPF_LOG(kLevelTrace, kModuleFramework, "absolute path: %s", path.c_str());
    return true;
}

bool JSNPObject::t_IsCurrentPageTrusted() {
    if (!t_Usable("t_IsCurrentPageTrusted")) return false;
    // The browser's own record of where the document came from: nothing the
    // page's script can redefine.
    char* origin = nullptr;
    if (m_pNPNFuncs->getvalue(m_npp, NPNVdocumentOrigin, &origin) != NPERR_NO_ERROR || !origin) {
        OIPF_LOG(kLevelError, kModuleFramework, "failed to get document origin.");
        return false;
    }
    const std::string cut = originOf(origin);
    m_pNPNFuncs->memfree(origin);
    return m_browserAPI->IsURLInAppBoundary(cut);
}

bool JSNPObject::m_ReadProperty(const char* name, NPObject* object, NPVariant& value) {
    VOID_TO_NPVARIANT(value);
    if (!t_Usable("t_GetProperty") || !object) return false;
    return m_pNPNFuncs->getproperty(m_npp, object, m_pNPNFuncs->getstringidentifier(name), &value);
}

bool JSNPObject::t_GetProperty(const char* name, NPObject* object, unsigned& out) {
    NPVariant value;
    if (!m_ReadProperty(name, object, value)) return false;
    const bool converted = t_NPVariantToInt(value, out);
    m_pNPNFuncs->releasevariantvalue(&value);
    return converted;
}

bool JSNPObject::t_GetProperty(const char* name, NPObject* object, int& out) {
    NPVariant value;
    if (!m_ReadProperty(name, object, value)) return false;
    const bool converted = t_NPVariantToInt(value, out);
    m_pNPNFuncs->releasevariantvalue(&value);
    return converted;
}

bool JSNPObject::t_GetProperty(const char* name, NPObject* object, std::string& out) {
    NPVariant value;
    if (!m_ReadProperty(name, object, value)) return false;
    const bool converted = t_NPVariantToString(value, out, false);
    m_pNPNFuncs->releasevariantvalue(&value);
    return converted;
}

}  // namespace OipfJavaScript
