// The session, the server's local time and the server URL: the requests
// that need no session.
#include "NorvaQuery.h"
#include "WNorvaOAIPatterns.h"

namespace W {

int WNorvaOAI::getAuthSeedkey(FnNVSession callback, void* userData, WRequestStatus& status) {
    int refused = checkService(false, USUAL, __FUNCTION__);
    if (!refused &&
        (option("norva_app_key").empty() || option("norva_duid").empty() || option("norva_country").empty()))
        refused = -1;
    return request<NorvaGetAuthSeedkeyCMD>(__FUNCTION__, refused, callback, userData, GET, SEED_KEY, status,
                                           [](NorvaGetAuthSeedkeyCMD& cmd) { cmd.MakeURL(); });
}

// The answer carries the seed key: its body is not logged.
UINT64 WNorvaOAI::cbGetAuthSeedkeyDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaGetAuthSeedkeyCMD* cmd, UINT64 requestRef) {
    NorvaService* service = cmd->getOAI()->getService();
    if (!service) return requestRef;
    WNVSession session;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, false,
        [&](const std::string& body) {
            const int parsed = cmd->ParseSessionInfo(body, session);
            if (parsed == 0) service->setSessionInfo(session);
            return parsed;
        },
        [&](int result) { cmd->m_pfnCallback(result, session, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::setAuthSeedkey(const WNVSession& session) {
    NV_TRACE(0, "SessionID : %s", session.getSessionID().c_str());
    NV_TRACE(0, "UserID : %s", session.getUserID().c_str());
    if (!m_pService) {
        NV_LOG_ERROR(-3);
        return -3;
    }
    m_pService->setSessionInfo(session);
    return 0;
}

int WNorvaOAI::getLocalTime(FnNVLocaltime callback, void* userData, WRequestStatus& status) {
    int refused = checkService(false, USUAL, __FUNCTION__);
    if (!refused && (option("norva_country").empty() || option("norva_headend").empty())) refused = -1;
    return request<NorvaGetLocaltimeCMD>(__FUNCTION__, refused, callback, userData, GET, NONE, status,
                                         [&](NorvaGetLocaltimeCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetLocalTimeDone(SESSION_STATUS status, const HttpResponse& response,
                                     NorvaGetLocaltimeCMD* cmd, UINT64 requestRef) {
    WNVLocaltime localtime;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            const int parsed = cmd->ParseLocaltime(body, localtime);
            if (parsed == 0) cmd->getOAI()->setTimeDifference(localtime.getDifference());
            return parsed;
        },
        [&](int result) { cmd->m_pfnCallback(result, localtime, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getServerUrl(FnNVServerUrl callback, void* userData, WRequestStatus& status) {
    const std::string server = option("norva_server_url");
    int refused = checkService(false, QUIET, __FUNCTION__);
    if (!refused && (option("norva_country").empty() || server.empty())) refused = -1;
    return request<NorvaGetServerUrlCMD>(__FUNCTION__, refused, callback, userData, GET, NONE, status,
                                         [&](NorvaGetServerUrlCMD& cmd) {
                                             cmd.m_url = server;
                                             cmd.MakeURL(m_provider);
                                         });
}

UINT64 WNorvaOAI::cbGetServerUrlDone(SESSION_STATUS status, const HttpResponse& response,
                                     NorvaGetServerUrlCMD* cmd, UINT64 requestRef) {
    std::string url;
    WDateTime expired;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseServerUrl(body, cmd->getOAI()->getTimeDifference(), url, expired);
        },
        [&](int result) { cmd->m_pfnCallback(result, url, expired, requestRef, cmd->getUserData()); });
}

}  // namespace W
