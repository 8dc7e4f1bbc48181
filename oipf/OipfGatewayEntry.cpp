// The library entry points of liboipfgateway, the only names it exports.
#include "CNPAPIPlugin.h"
#include "COipfGatewayInfo.h"
#include "OipfLog.h"

using OipfGatewayInfo::COipfGatewayInfo;
using OipfJavaScript::CNPAPIPlugin;
using OipfJavaScript::kLevelTrace;
using OipfJavaScript::kModuleGateway;

#define OIPF_EXPORT extern "C" __attribute__((visibility("default")))

OIPF_EXPORT const char* NP_GetMIMEDescription() {
    OIPF_LOG(kLevelTrace, kModuleGateway, "%s():%s", __func__, COipfGatewayInfo::PluginDescription());
    return COipfGatewayInfo::PluginDescription();
}

OIPF_EXPORT NPError NP_GetValue(void*, NPPVariable variable, void* value) {
    OIPF_LOG(kLevelTrace, kModuleGateway, "NP_GetValue()");
    return CNPAPIPlugin<COipfGatewayInfo>::GetValue(nullptr, variable, value);
}

OIPF_EXPORT NPError NP_Initialize(NPNetscapeFuncs* browserFuncs, NPPluginFuncs* pluginFuncs) {
    OIPF_LOG(kLevelTrace, kModuleGateway, "NP_Initialize()");
    return CNPAPIPlugin<COipfGatewayInfo>::Initialize(browserFuncs, pluginFuncs);
}

OIPF_EXPORT NPError NP_Shutdown() {
    OIPF_LOG(kLevelTrace, kModuleGateway, "NP_Shutdown()");
    return CNPAPIPlugin<COipfGatewayInfo>::Shutdown();
}
