#ifndef OIPF_CNPAPIPLUGIN_H
#define OIPF_CNPAPIPLUGIN_H

#include <cstring>
#include <typeinfo>

#include "JSNpapiObject.h"
#include "OipfLog.h"

namespace OipfJavaScript {

// The library side of a plug-in whose instances are each one script object
// of class T (a JSNPObject with T(npp, browserFuncs), T::PluginName() and
// T::PluginDescription()): the plug-in function table and its handlers.
template <class T>
class CNPAPIPlugin {
public:
    // The least tables this plug-in works with: the browser's up to its
    // last function, the plug-in's up to the site-data entries.
    static constexpr size_t kBrowserTableSize = NP_TABLE_END(NPNetscapeFuncs, convertpoint);
    static constexpr size_t kPluginTableSize = NP_TABLE_END(NPPluginFuncs, getsiteswithdata);
    static constexpr uint16_t kPluginTableVersion = 24;

    static NPError Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "CNPAPIPlugin<%s>::Initialize(d)", typeid(T).name());
        if (!browserFuncs || !pluginFuncs) {
            OIPF_LOG(kLevelStartUp, kModuleFramework, "NPERR_INVALID_FUNCTABLE_ERROR (NULL pointers)");
            return NPERR_INVALID_FUNCTABLE_ERROR;
        }
        if (browserFuncs->size < kBrowserTableSize || pluginFuncs->size < kPluginTableSize) {
            OIPF_LOG(kLevelStartUp, kModuleFramework, "NPERR_INVALID_FUNCTABLE_ERROR (sizes)");
            return NPERR_INVALID_FUNCTABLE_ERROR;
        }
        if ((browserFuncs->version >> 8) != 0) {
            OIPF_LOG(kLevelStartUp, kModuleFramework, "NPERR_INCOMPATIBLE_VERSION_ERROR");
            return NPERR_INCOMPATIBLE_VERSION_ERROR;
        }
        // The copy lives in the library itself, so it goes when the
        // browser unloads the library instead of staying behind on the heap.
        static NPNetscapeFuncs table;
        s_pNPNFuncs = &table;
        std::memcpy(s_pNPNFuncs, browserFuncs, kBrowserTableSize);
        pluginFuncs->size = kPluginTableSize;
        pluginFuncs->version = kPluginTableVersion;
        pluginFuncs->newp = CreateInstance;
        pluginFuncs->destroy = DestroyInstance;
        pluginFuncs->setwindow = SetWindow;
        pluginFuncs->newstream = NewStream;
        pluginFuncs->destroystream = DestroyStream;
        pluginFuncs->asfile = nullptr;
        pluginFuncs->writeready = WriteReady;
        pluginFuncs->write = Write;
        pluginFuncs->print = nullptr;
        pluginFuncs->event = HandleEvent;
        pluginFuncs->urlnotify = nullptr;
        pluginFuncs->javaClass = nullptr;
        pluginFuncs->getvalue = GetValue;
        pluginFuncs->setvalue = SetValue;
        return NPERR_NO_ERROR;
    }

    static NPError Shutdown() {
        OIPF_LOG(kLevelTrace, kModuleFramework, "CNPAPIPlugin<%s>::Shutdown()", typeid(T).name());
        return NPERR_NO_ERROR;
    }

    static NPError CreateInstance(NPMIMEType type, NPP npp, uint16_t, int16_t argc, char* argn[],
                                  char* argv[], NPSavedData*) {
        if (!npp) return NPERR_INVALID_INSTANCE_ERROR;
        OIPF_LOG(kLevelTrace, kModuleFramework, "CNPAPIPlugin<%s>::CreateInstance(%p)", typeid(T).name(),
                 static_cast<void*>(npp));
        if (!JSNpapiObject<T>::s_pNPNFuncs) JSNpapiObject<T>::s_pNPNFuncs = s_pNPNFuncs;
        NPObject* object = s_pNPNFuncs->createobject(npp, &JSNpapiObject<T>::s_npclass);
        npp->pdata = object;
        if (!object) return NPERR_NO_ERROR;
        T* self = static_cast<T*>(static_cast<JSNPObject*>(object));
        self->SetMimeType(type);
        self->SetAttributes(argc, argn, argv);
        return NPERR_NO_ERROR;
    }

    static NPError DestroyInstance(NPP npp, NPSavedData**) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "CNPAPIPlugin<%s>::DestroyInstance(%p)", typeid(T).name(),
                 static_cast<void*>(npp));
        NPObject* object = npp ? static_cast<NPObject*>(npp->pdata) : nullptr;
        if (!object) return NPERR_NO_DATA;
        npp->pdata = nullptr;
        s_pNPNFuncs->releaseobject(object);
        return NPERR_NO_ERROR;
    }

    static NPError SetWindow(NPP npp, NPWindow* window) {
        if (JSNPObject* object = of(npp)) object->SetWindow(window);
        return NPERR_NO_ERROR;
    }

    static int16_t HandleEvent(NPP npp, void* event) {
        JSNPObject* object = of(npp);
        return object ? object->HandleEvent(event) : 0;
    }

    static NPError NewStream(NPP npp, NPMIMEType, NPStream* stream, NPBool, uint16_t*) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "NewStream(%s)", urlOf(stream));
        JSNPObject* object = of(npp);
        return object ? object->NewStream(stream) : NPERR_INVALID_INSTANCE_ERROR;
    }

    static NPError DestroyStream(NPP npp, NPStream* stream, NPReason reason) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "DestroyStream(%s)", urlOf(stream));
        JSNPObject* object = of(npp);
        return object ? object->DestroyStream(stream, reason) : NPERR_INVALID_INSTANCE_ERROR;
    }

    static int32_t WriteReady(NPP npp, NPStream* stream) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "WriteReady(%s)", urlOf(stream));
        JSNPObject* object = of(npp);
        return object ? object->WriteReady(stream) : NPERR_INVALID_INSTANCE_ERROR;
    }

    static int32_t Write(NPP npp, NPStream* stream, int32_t offset, int32_t len, void* buffer) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "Write(%s)", urlOf(stream));
        JSNPObject* object = of(npp);
        return object ? object->Write(stream, offset, len, buffer) : NPERR_INVALID_INSTANCE_ERROR;
    }

    // Also answers the library's NP_GetValue (no instance): the scriptable
    // object is an instance's only.
    static NPError GetValue(NPP npp, NPPVariable variable, void* value) {
        if (!value) return NPERR_GENERIC_ERROR;
        switch (variable) {
            case NPPVpluginNameString:
                *static_cast<const char**>(value) = T::PluginName();
                return NPERR_NO_ERROR;
            case NPPVpluginDescriptionString:
                *static_cast<const char**>(value) = T::PluginDescription();
                return NPERR_NO_ERROR;
            case NPPVpluginNeedsXEmbed:
                *static_cast<NPBool*>(value) = false;
                return NPERR_NO_ERROR;
            case NPPVpluginScriptableNPObject: {
                if (!npp) {
                    OIPF_LOG(kLevelError, kModuleFramework, "NULL instance!");
                    return NPERR_GENERIC_ERROR;
                }
                NPObject* object = static_cast<NPObject*>(npp->pdata);
                if (!object) {
                    OIPF_LOG(kLevelError, kModuleFramework, "NULL instance->pdata!");
                    return NPERR_GENERIC_ERROR;
                }
                *static_cast<NPObject**>(value) = s_pNPNFuncs->retainobject(object);
                return NPERR_NO_ERROR;
            }
            default:
                return NPERR_GENERIC_ERROR;
        }
    }

    static NPError SetValue(NPP, NPNVariable variable, void*) {
        OIPF_LOG(kLevelTrace, kModuleFramework, "CNPAPIPlugin<%s>::SetValue(%d)", typeid(T).name(),
                 static_cast<int>(variable));
        return NPERR_NO_ERROR;
    }

    // The browser's table, copied by Initialize, for the library's life.
    static NPNetscapeFuncs* s_pNPNFuncs;

private:
    static JSNPObject* of(NPP npp) {
        return npp && npp->pdata ? static_cast<JSNPObject*>(static_cast<NPObject*>(npp->pdata)) : nullptr;
    }
    static const char* urlOf(const NPStream* stream) { return stream && stream->url ? stream->url : ""; }
};

template <class T>
NPNetscapeFuncs* CNPAPIPlugin<T>::s_pNPNFuncs = nullptr;

}  // namespace OipfJavaScript

#endif
