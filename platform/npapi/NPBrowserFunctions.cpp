#include "NPBrowserFunctions.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "BrowserExtensionVariables.h"
#include "HostLog.h"
#include "NPHost.h"
#include "Page.h"

namespace npapihost {

namespace {

const char kUserAgent[] = "Mozilla/5.0 (X11; Linux x86_64) nphost/1.0";

// Identifiers live for the process, as NPAPI promises.
struct Identifier {
    bool isString;
    std::string text;
    int32_t number;
};

struct Identifiers {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Identifier>> strings;
    std::map<int32_t, std::unique_ptr<Identifier>> numbers;
};

Identifiers& identifiers() {
    static Identifiers table;
    return table;
}

NPHost* hostOn(const char* function) {
    NPHost* host = NPHost::current();
    return host && host->checkThread(function) ? host : nullptr;
}

Instance* instanceOf(NPP npp) {
    Page* page = Page::current();
    return page ? page->instanceOf(npp) : nullptr;
}

NPError unsupported(const char* function) {
    if (hostOn(function)) HostLog::instance().write(std::string(function) + " is not offered by this host");
    return NPERR_GENERIC_ERROR;
}

NPError getURL(NPP, const char*, const char*) {
    return unsupported("NPN_GetURL");
}

NPError postURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) {
    return unsupported("NPN_PostURL");
}

NPError requestRead(NPStream*, NPByteRange*) {
    return unsupported("NPN_RequestRead");
}

NPError newStream(NPP, NPMIMEType, const char*, NPStream**) {
    return unsupported("NPN_NewStream");
}

int32_t write(NPP, NPStream*, int32_t, void*) {
    unsupported("NPN_Write");
    return -1;
}

NPError destroyStream(NPP, NPStream*, NPReason) {
    return unsupported("NPN_DestroyStream");
}

void status(NPP, const char* message) {
    if (hostOn("NPN_Status")) HostLog::instance().write(std::string("status: ") + (message ? message : ""));
}

const char* userAgent(NPP) {
    return hostOn("NPN_UserAgent") ? kUserAgent : nullptr;
}

uint32_t memFlush(uint32_t) {
    hostOn("NPN_MemFlush");
    return 0;
}

void reloadPlugins(NPBool) {
    hostOn("NPN_ReloadPlugins");
}

void* getJavaEnv() {
    hostOn("NPN_GetJavaEnv");
    return nullptr;
}

void* getJavaPeer(NPP) {
    hostOn("NPN_GetJavaPeer");
    return nullptr;
}

NPError getURLNotify(NPP, const char*, const char*, void*) {
    return unsupported("NPN_GetURLNotify");
}

NPError postURLNotify(NPP, const char*, const char*, uint32_t, const char*, NPBool, void*) {
    return unsupported("NPN_PostURLNotify");
}

NPError setValue(NPP npp, NPPVariable variable, void* value) {
    if (!hostOn("NPN_SetValue")) return NPERR_GENERIC_ERROR;
    Instance* instance = instanceOf(npp);
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    switch (variable) {
        case NPPVpluginWindowBool:
            instance->windowless = value == nullptr;
            return NPERR_NO_ERROR;
        case NPPVpluginTransparentBool:
            instance->transparent = value != nullptr;
            return NPERR_NO_ERROR;
        default:
            return NPERR_GENERIC_ERROR;
    }
}

void invalidateRect(NPP npp, NPRect* rect) {
    if (!hostOn("NPN_InvalidateRect")) return;
    Instance* instance = instanceOf(npp);
    if (!instance || !rect) return;
    ++instance->invalidatedRects;
}

void invalidateRegion(NPP, NPRegion) {
    hostOn("NPN_InvalidateRegion");
}

void forceRedraw(NPP) {
    hostOn("NPN_ForceRedraw");
}

void getStringIdentifiers(const NPUTF8** names, int32_t count, NPIdentifier* ids) {
    if (!hostOn("NPN_GetStringIdentifiers") || !names || !ids) return;
    for (int32_t i = 0; i < count; ++i) ids[i] = npn::getStringIdentifier(names[i]);
}

int32_t intFromIdentifier(NPIdentifier identifier) {
    if (!hostOn("NPN_IntFromIdentifier")) return 0;
    return identifierNumber(identifier);
}

bool invoke(NPP, NPObject* object, NPIdentifier name, const NPVariant* args, uint32_t count,
            NPVariant* result) {
    if (!hostOn("NPN_Invoke") || !object || !result) return false;
    VOID_TO_NPVARIANT(*result);
    return object->_class->invoke && object->_class->invoke(object, name, args, count, result);
}

bool invokeDefault(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    if (!hostOn("NPN_InvokeDefault") || !object || !result) return false;
    VOID_TO_NPVARIANT(*result);
    return object->_class->invokeDefault && object->_class->invokeDefault(object, args, count, result);
}

bool evaluate(NPP npp, NPObject* object, NPString* script, NPVariant* result) {
    if (!hostOn("NPN_Evaluate") || !object || !script || !result) return false;
    VOID_TO_NPVARIANT(*result);
    Page* page = Page::current();
    if (!page || !instanceOf(npp)) return false;
    return page->bridge().evaluate(object, *script, *result);
}

bool getProperty(NPP, NPObject* object, NPIdentifier name, NPVariant* result) {
    if (!hostOn("NPN_GetProperty") || !object || !result) return false;
    VOID_TO_NPVARIANT(*result);
    return object->_class->getProperty && object->_class->getProperty(object, name, result);
}

bool setProperty(NPP, NPObject* object, NPIdentifier name, const NPVariant* value) {
    if (!hostOn("NPN_SetProperty") || !object || !value) return false;
    return object->_class->setProperty && object->_class->setProperty(object, name, value);
}

bool removeProperty(NPP, NPObject* object, NPIdentifier name) {
    if (!hostOn("NPN_RemoveProperty") || !object) return false;
    return object->_class->removeProperty && object->_class->removeProperty(object, name);
}

bool hasProperty(NPP, NPObject* object, NPIdentifier name) {
    if (!hostOn("NPN_HasProperty") || !object) return false;
    return object->_class->hasProperty && object->_class->hasProperty(object, name);
}

bool hasMethod(NPP, NPObject* object, NPIdentifier name) {
    if (!hostOn("NPN_HasMethod") || !object) return false;
    return object->_class->hasMethod && object->_class->hasMethod(object, name);
}

void setException(NPObject*, const NPUTF8* message) {
    NPHost* host = hostOn("NPN_SetException");
    if (host) host->setException(message ? message : "");
}

void pushPopupsEnabledState(NPP, NPBool) {
    hostOn("NPN_PushPopupsEnabledState");
}

void popPopupsEnabledState(NPP) {
    hostOn("NPN_PopPopupsEnabledState");
}

bool enumerate(NPP, NPObject* object, NPIdentifier** names, uint32_t* count) {
    if (!hostOn("NPN_Enumerate") || !object || !names || !count) return false;
    return object->_class->structVersion >= NP_CLASS_STRUCT_VERSION_ENUM && object->_class->enumerate &&
           object->_class->enumerate(object, names, count);
}

bool construct(NPP, NPObject* object, const NPVariant* args, uint32_t count, NPVariant* result) {
    if (!hostOn("NPN_Construct") || !object || !result) return false;
    VOID_TO_NPVARIANT(*result);
    return object->_class->structVersion >= NP_CLASS_STRUCT_VERSION_CTOR && object->_class->construct &&
           object->_class->construct(object, args, count, result);
}

NPError getValueForURL(NPP, NPNURLVariable, const char*, char**, uint32_t*) {
    return unsupported("NPN_GetValueForURL");
}

NPError setValueForURL(NPP, NPNURLVariable, const char*, const char*, uint32_t) {
    return unsupported("NPN_SetValueForURL");
}

NPError getAuthenticationInfo(NPP, const char*, const char*, int32_t, const char*, const char*, char**,
                              uint32_t*, char**, uint32_t*) {
    return unsupported("NPN_GetAuthenticationInfo");
}

uint32_t scheduleTimer(NPP, uint32_t, NPBool, void (*)(NPP, uint32_t)) {
    unsupported("NPN_ScheduleTimer");
    return 0;
}

void unscheduleTimer(NPP, uint32_t) {
    hostOn("NPN_UnscheduleTimer");
}

NPError popUpContextMenu(NPP, void*) {
    return unsupported("NPN_PopUpContextMenu");
}

NPBool convertPoint(NPP, double, double, int, double*, double*, int) {
    unsupported("NPN_ConvertPoint");
    return false;
}

char* copyText(const std::string& text) {
    char* copy = static_cast<char*>(npn::memAlloc(static_cast<uint32_t>(text.size() + 1)));
    if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

namespace npn {

NPError getValue(NPP npp, NPNVariable variable, void* value) {
    if (!hostOn("NPN_GetValue") || !value) return NPERR_GENERIC_ERROR;
    switch (static_cast<int>(variable)) {
        case NPNVjavascriptEnabledBool:
        case NPNVSupportsWindowless:
            *static_cast<NPBool*>(value) = true;
            return NPERR_NO_ERROR;
        case NPNVisOfflineBool:
        case NPNVprivateModeBool:
        case NPNVSupportsXEmbedBool:
            *static_cast<NPBool*>(value) = false;
            return NPERR_NO_ERROR;
        default:
            break;
    }
    Page* page = Page::current();
    if (!page || !instanceOf(npp)) return NPERR_INVALID_INSTANCE_ERROR;
    switch (static_cast<int>(variable)) {
        case NPNVWindowNPObject: {
            NPObject* window = page->windowObject();
            *static_cast<NPObject**>(value) = window;
            return window ? NPERR_NO_ERROR : NPERR_GENERIC_ERROR;
        }
        case NPNVdocumentOrigin: {
            char* origin = copyText(originOf(page->description().url));
            *static_cast<char**>(value) = origin;
            return origin ? NPERR_NO_ERROR : NPERR_OUT_OF_MEMORY_ERROR;
        }
        case NPNVApplicationNumber:
            *static_cast<int32_t*>(value) = page->description().appId;
            return NPERR_NO_ERROR;
        case NPNVApplicationText: {
            const std::string& text = page->description().appData;
            const size_t length = std::min(text.size(), kNPNVApplicationTextSize - 1);
            std::memcpy(value, text.data(), length);
            static_cast<char*>(value)[length] = '\0';
            return NPERR_NO_ERROR;
        }
        default:
            return NPERR_GENERIC_ERROR;
    }
}

void* memAlloc(uint32_t size) {
    return hostOn("NPN_MemAlloc") ? std::malloc(size ? size : 1) : nullptr;
}

void memFree(void* pointer) {
    if (hostOn("NPN_MemFree")) std::free(pointer);
}

NPIdentifier getStringIdentifier(const NPUTF8* name) {
    if (!hostOn("NPN_GetStringIdentifier") || !name) return nullptr;
    Identifiers& table = identifiers();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unique_ptr<Identifier>& entry = table.strings[name];
    if (!entry) entry.reset(new Identifier{true, name, 0});
    return entry.get();
}

NPIdentifier getIntIdentifier(int32_t number) {
    if (!hostOn("NPN_GetIntIdentifier")) return nullptr;
    Identifiers& table = identifiers();
    std::lock_guard<std::mutex> lock(table.mutex);
    std::unique_ptr<Identifier>& entry = table.numbers[number];
    if (!entry) entry.reset(new Identifier{false, std::string(), number});
    return entry.get();
}

bool identifierIsString(NPIdentifier identifier) {
    if (!hostOn("NPN_IdentifierIsString") || !identifier) return false;
    return static_cast<Identifier*>(identifier)->isString;
}

NPUTF8* utf8FromIdentifier(NPIdentifier identifier) {
    if (!hostOn("NPN_UTF8FromIdentifier") || !identifier) return nullptr;
    const Identifier* entry = static_cast<Identifier*>(identifier);
    return entry->isString ? copyText(entry->text) : nullptr;
}

NPObject* createObject(NPP npp, NPClass* aClass) {
    NPHost* host = hostOn("NPN_CreateObject");
    if (!host || !aClass) return nullptr;
    NPObject* object = aClass->allocate ? aClass->allocate(npp, aClass)
                                        : static_cast<NPObject*>(std::malloc(sizeof(NPObject)));
    if (!object) return nullptr;
    object->_class = aClass;
    object->referenceCount = 1;
    host->objectMade(object, npp);
    return object;
}

NPObject* retainObject(NPObject* object) {
    NPHost* host = hostOn("NPN_RetainObject");
    if (!host || !object) return object;
    if (!host->objectAlive(object)) {
        HostLog::instance().write("NPN_RetainObject of an object that is gone");
        return object;
    }
    ++object->referenceCount;
    return object;
}

void releaseObject(NPObject* object) {
    NPHost* host = hostOn("NPN_ReleaseObject");
    if (!host || !object) return;
    if (!host->objectAlive(object)) {
        HostLog::instance().write("NPN_ReleaseObject of an object that is gone");
        return;
    }
    if (--object->referenceCount > 0) return;
    host->objectGone(object);
    if (object->_class->deallocate)
        object->_class->deallocate(object);
    else
        std::free(object);
}

void releaseVariantValue(NPVariant* variant) {
    if (!hostOn("NPN_ReleaseVariantValue") || !variant) return;
    if (variant->type == NPVariantType_String)
        memFree(const_cast<NPUTF8*>(variant->value.stringValue.UTF8Characters));
    else if (variant->type == NPVariantType_Object)
        releaseObject(variant->value.objectValue);
    VOID_TO_NPVARIANT(*variant);
}

void pluginThreadAsyncCall(NPP npp, void (*function)(void*), void* userData) {
    // The one browser function any thread may call.
    NPHost* host = NPHost::current();
    if (!host || !function) return;
    // The instance that holds the handle now: a call asked for with a
    // handle of an instance that is gone reaches no later one.
    const uint64_t serial = host->handles().serialOf(npp);
    if (!serial) return;
    host->thread().post([npp, function, userData, serial] {
        Page* page = Page::current();
        if (page && page->instanceOf(npp, serial)) function(userData);
    });
}

void fillTable(NPNetscapeFuncs& table) {
    std::memset(&table, 0, sizeof(table));
    table.size = sizeof(table);
    table.version = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
    table.geturl = getURL;
    table.posturl = postURL;
    table.requestread = requestRead;
    table.newstream = newStream;
    table.write = write;
    table.destroystream = destroyStream;
    table.status = status;
    table.uagent = userAgent;
    table.memalloc = memAlloc;
    table.memfree = memFree;
    table.memflush = memFlush;
    table.reloadplugins = reloadPlugins;
    table.getJavaEnv = getJavaEnv;
    table.getJavaPeer = getJavaPeer;
    table.geturlnotify = getURLNotify;
    table.posturlnotify = postURLNotify;
    table.getvalue = getValue;
    table.setvalue = setValue;
    table.invalidaterect = invalidateRect;
    table.invalidateregion = invalidateRegion;
    table.forceredraw = forceRedraw;
    table.getstringidentifier = getStringIdentifier;
    table.getstringidentifiers = getStringIdentifiers;
    table.getintidentifier = getIntIdentifier;
    table.identifierisstring = identifierIsString;
    table.utf8fromidentifier = utf8FromIdentifier;
    table.intfromidentifier = intFromIdentifier;
    table.createobject = createObject;
    table.retainobject = retainObject;
    table.releaseobject = releaseObject;
    table.invoke = invoke;
    table.invokeDefault = invokeDefault;
    table.evaluate = evaluate;
    table.getproperty = getProperty;
    table.setproperty = setProperty;
    table.removeproperty = removeProperty;
    table.hasproperty = hasProperty;
    table.hasmethod = hasMethod;
    table.releasevariantvalue = releaseVariantValue;
    table.setexception = setException;
    table.pushpopupsenabledstate = pushPopupsEnabledState;
    table.poppopupsenabledstate = popPopupsEnabledState;
    table.enumerate = enumerate;
    table.pluginthreadasynccall = pluginThreadAsyncCall;
    table.construct = construct;
    table.getvalueforurl = getValueForURL;
    table.setvalueforurl = setValueForURL;
    table.getauthenticationinfo = getAuthenticationInfo;
    table.scheduletimer = scheduleTimer;
    table.unscheduletimer = unscheduleTimer;
    table.popupcontextmenu = popUpContextMenu;
    table.convertpoint = convertPoint;
}

}  // namespace npn

const std::string& identifierText(NPIdentifier identifier) {
    static const std::string none;
    const Identifier* entry = static_cast<Identifier*>(identifier);
    return entry && entry->isString ? entry->text : none;
}

int32_t identifierNumber(NPIdentifier identifier) {
    const Identifier* entry = static_cast<Identifier*>(identifier);
    return entry && !entry->isString ? entry->number : 0;
}

}  // namespace npapihost
