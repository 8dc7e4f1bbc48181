#ifndef NORVANE_WNORVAOAIPATTERNS_H
#define NORVANE_WNORVAOAIPATTERNS_H

// The request and completion patterns that the operations of WNorvaOAI
// share; included by the files of the operations only.
#include <new>

#include "NVLog.h"
#include "WNorvaOAI.h"

namespace W {

template <class CMD, class Callback>
std::unique_ptr<CMD> WNorvaOAI::newCommand(Callback callback, void* userData) {
    return std::unique_ptr<CMD>(new (std::nothrow) CMD(callback, userData, this, m_provider));
}

template <class CMD, class Make>
int WNorvaOAI::request(const char* function, int refused, typename CMD::CallbackType callback, void* userData,
                       Method method, Headers headers, WRequestStatus& status, Make make,
                       const std::string& path) {
    if (refused) return refuse(function, CMD::kKey, refused, status);
    std::unique_ptr<CMD> cmd = newCommand<CMD>(callback, userData);
    if (!cmd) return refuse(function, CMD::kKey, -3, status);
    cmd->m_url = m_pService->getBaseUrl();
    make(*cmd);
    return issue(function, std::move(cmd), method, headers, status, path);
}

template <class CMD, class Parse, class Deliver>
UINT64 WNorvaOAI::complete(const char* name, SESSION_STATUS status, const HttpResponse& response, CMD* cmd,
                           UINT64 requestRef, bool logBody, Parse parse, Deliver deliver) {
    WNorvaOAI& oai = *cmd->getOAI();
    NV_TRACE_IN(name, 3, "[++ WNorvaOAI::%s]", name);
    if (logBody) NV_TRACE_IN(name, 3, "%s\n", response.getPayload().c_str());
    int result;
    if (status != 0)
        result = NorvaService::getBrastleSTATUS(status);
    else if (NorvaService::HasHTTPOKStatus(response.getHttpResponseCode()))
        result = parse(response.getPayload());
    else
        result = NorvaService::getBrastleSTATUS(NorvaService::getNorvaSTATUS(response.getHttpResponseCode()));
    if (cmd->m_pfnCallback) {
        NorvaService* service = oai.getService();
        if (service && service->getCancelStatus(requestRef) && !service->getRespondStatus(requestRef)) {
            NV_TRACE_IN(name, 0, "[--WNorvaOAI::%s] Canceled", name);
            result = 600;
        }
        deliver(result);
    }
    NV_TRACE_IN(name, 3, "[-- WNorvaOAI::%s]", name);
    return requestRef;
}

}  // namespace W

#endif
