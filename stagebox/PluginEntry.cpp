// The library's entry points and the per-instance handlers the browser
// calls, all on its plug-in thread.
#include <cstddef>
#include <cstring>
#include <new>

#include "CPlugin.h"
#include "NPNFuncs.h"
#include "npfunctions.h"

NPNetscapeFuncs NPNFuncs;

#define STAGEBOX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char kMimeDescription[] =
    "video/mpeg::MPEG video;video/vnd.dlna.mpeg-tts::DLNA MPEG transport stream;audio/mpeg::MPEG audio";

CPlugin* pluginOf(NPP instance) {
    return instance ? static_cast<CPlugin*>(instance->pdata) : nullptr;
}

NPError NPP_Initialize() {
    return NPERR_NO_ERROR;
}

NPError NPP_New(NPMIMEType, NPP instance, uint16_t, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    CPlugin* plugin = new (std::nothrow) CPlugin(instance);
    if (!plugin) return NPERR_OUT_OF_MEMORY_ERROR;
    plugin->InitParams(argc, argn, argv);
    instance->pdata = plugin;
    if (NPNFuncs.setvalue) NPNFuncs.setvalue(instance, NPPVpluginWindowBool, nullptr);
    return NPERR_NO_ERROR;
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    if (CPlugin* plugin = pluginOf(instance)) {
        plugin->shut();
        delete plugin;
        instance->pdata = nullptr;
    }
    return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
    if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
    CPlugin* plugin = pluginOf(instance);
    if (!window || !plugin) return NPERR_GENERIC_ERROR;
    if (!plugin->isInitialized() && window->window) plugin->init(window);
    plugin->setWindow(window);
    return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream*, NPBool, uint16_t*) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

NPError NPP_DestroyStream(NPP instance, NPStream*, NPReason) {
    return instance ? NPERR_NO_ERROR : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_StreamAsFile(NPP, NPStream*, const char*) {}

int32_t NPP_WriteReady(NPP instance, NPStream*) {
    return instance ? 0x0FFFFFFF : NPERR_INVALID_INSTANCE_ERROR;
}

int32_t NPP_Write(NPP instance, NPStream*, int32_t, int32_t len, void*) {
    return instance ? len : NPERR_INVALID_INSTANCE_ERROR;
}

void NPP_Print(NPP, NPPrint*) {}

int16_t NPP_HandleEvent(NPP instance, void* event) {
    CPlugin* plugin = pluginOf(instance);
    return plugin ? plugin->handleEvent(event) : 0;
}

void NPP_URLNotify(NPP, const char*, NPReason, void*) {}

NPError NPP_GetValue(NPP instance, NPPVariable variable, void* value) {
    if (!value) return NPERR_INVALID_PARAM;
    switch (variable) {
        case NPPVpluginNameString:
            *static_cast<const char**>(value) = "AVObject";
            return NPERR_NO_ERROR;
        case NPPVpluginDescriptionString:
            *static_cast<const char**>(value) = "ZUN_AVObject_Plugin";
            return NPERR_NO_ERROR;
        case NPPVpluginNeedsXEmbed:
            *static_cast<NPBool*>(value) = true;
            return NPERR_NO_ERROR;
        case NPPVpluginScriptableNPObject: {
            CPlugin* plugin = pluginOf(instance);
            if (!plugin) return NPERR_GENERIC_ERROR;
            *static_cast<NPObject**>(value) = plugin->GetScriptableObject();
            return NPERR_NO_ERROR;
        }
        default:
            return NPERR_GENERIC_ERROR;
    }
}

}  // namespace

STAGEBOX_EXPORT const char* NP_GetMIMEDescription() {
    return kMimeDescription;
}

STAGEBOX_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    return NPP_GetValue(nullptr, variable, value);
}

STAGEBOX_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browser, NPPluginFuncs* plugin) {
    if (!browser || !plugin) return NPERR_INVALID_FUNCTABLE_ERROR;
    if ((browser->version >> 8) != 0) return NPERR_INCOMPATIBLE_VERSION_ERROR;
    // Everything this plug-in calls lies below the end of
    // NPN_PluginThreadAsyncCall; the handlers it enters below getvalue's.
    if (browser->size < NP_TABLE_END(NPNetscapeFuncs, pluginthreadasynccall) ||
        plugin->size < NP_TABLE_END(NPPluginFuncs, getvalue))
        return NPERR_INVALID_FUNCTABLE_ERROR;

    std::memset(&NPNFuncs, 0, sizeof(NPNFuncs));
    NPNFuncs.size = browser->size;
    NPNFuncs.version = browser->version;
    const size_t first = offsetof(NPNetscapeFuncs, geturl);
    std::memcpy(reinterpret_cast<char*>(&NPNFuncs) + first, reinterpret_cast<const char*>(browser) + first,
                NP_TABLE_END(NPNetscapeFuncs, setexception) - first);
    NPNFuncs.pluginthreadasynccall = browser->pluginthreadasynccall;

    plugin->size = sizeof(NPPluginFuncs);
    plugin->version = 24;
    plugin->newp = NPP_New;
    plugin->destroy = NPP_Destroy;
    plugin->setwindow = NPP_SetWindow;
    plugin->newstream = NPP_NewStream;
    plugin->destroystream = NPP_DestroyStream;
    plugin->asfile = NPP_StreamAsFile;
    plugin->writeready = NPP_WriteReady;
    plugin->write = NPP_Write;
    plugin->print = NPP_Print;
    plugin->event = NPP_HandleEvent;
    plugin->urlnotify = NPP_URLNotify;
    plugin->getvalue = NPP_GetValue;
    return NPP_Initialize();
}

STAGEBOX_EXPORT NPError NP_Shutdown() {
    return NPERR_NO_ERROR;
}
