// The recommendations: smart channel and smart popular, popular channels,
// missed and candidate missed programmes, combinations.
#include "WNorvaOAIPatterns.h"

namespace W {

// The checks the recommendation operations share: a headend, the server time.
int WNorvaOAI::checkRecommendation(const char* function, bool argumentsGiven) const {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, USUAL, function);
    if (!refused && (headend.empty() || !argumentsGiven)) refused = -1;
    if (!refused && !hasServerTime()) refused = -59;
    return refused;
}

int WNorvaOAI::getSmartChannel(FnNVContentList callback, void* userData, WRequestStatus& status) {
    return request<NorvaGetSmartChannelCMD>(__FUNCTION__, checkRecommendation(__FUNCTION__, true), callback,
                                            userData, GET, COMMON_GZIP, status,
                                            [&](NorvaGetSmartChannelCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetSmartChannelDone(SESSION_STATUS status, const HttpResponse& response,
                                        NorvaGetSmartChannelCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetSmartChannel(body, items, cmd->getOAI()->getTimeDifference(), requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getSmartPopular(FnNVContentList callback, void* userData, WRequestStatus& status) {
    return request<NorvaGetSmartPopularCMD>(__FUNCTION__, checkRecommendation(__FUNCTION__, true), callback,
                                            userData, GET, COMMON_GZIP, status,
                                            [&](NorvaGetSmartPopularCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetSmartPopularDone(SESSION_STATUS status, const HttpResponse& response,
                                        NorvaGetSmartPopularCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetSmartPopular(body, items, cmd->getOAI()->getTimeDifference(), requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getPopularChannel(FnNVContentList callback, int imageSize, int count, void* userData,
                                 WRequestStatus& status) {
    return request<NorvaGetPopularChCMD>(
        __FUNCTION__, checkRecommendation(__FUNCTION__, true), callback, userData, GET, COMMON, status,
        [&](NorvaGetPopularChCMD& cmd) { cmd.MakeURL(imageSize, count, m_provider); });
}

UINT64 WNorvaOAI::cbGetPopularChDone(SESSION_STATUS status, const HttpResponse& response,
                                     NorvaGetPopularChCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetPopularCh(body, items, cmd->getOAI()->getTimeDifference(), requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getMissedContent(FnNVContentList callback, const std::string& order, void* userData,
                                WRequestStatus& status) {
    return request<NorvaGetMissedCMD>(__FUNCTION__, checkRecommendation(__FUNCTION__, !order.empty()),
                                      callback, userData, GET, COMMON, status,
                                      [&](NorvaGetMissedCMD& cmd) { cmd.MakeURL(order, m_provider); });
}

UINT64 WNorvaOAI::cbGetMissedDone(SESSION_STATUS status, const HttpResponse& response, NorvaGetMissedCMD* cmd,
                                  UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetMissed(body, items, cmd->getOAI()->getTimeDifference(), requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getCandidateMissedContent(FnNVContentList callback, void* userData, WRequestStatus& status) {
    return request<NorvaGetCandidateMissedCMD>(
        __FUNCTION__, checkRecommendation(__FUNCTION__, true), callback, userData, GET, COMMON, status,
        [&](NorvaGetCandidateMissedCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetCandidateMissedDone(SESSION_STATUS status, const HttpResponse& response,
                                           NorvaGetCandidateMissedCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetCandidateMissed(body, items, cmd->getOAI()->getTimeDifference(), requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getCombination(FnNVConcierge callback, const std::string& modelFirmCode, void* userData,
                              WRequestStatus& status) {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, BRACKETED, __FUNCTION__);
    if (!refused && modelFirmCode.empty()) refused = -1;
    if (!refused && !headend.empty() && !hasServerTime()) refused = -59;
    return request<NorvaGetCombinationCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetCombinationCMD& cmd) { cmd.MakeURL(modelFirmCode, m_provider); });
}

UINT64 WNorvaOAI::cbGetCombinationDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaGetCombinationCMD* cmd, UINT64 requestRef) {
    WNVConcierge concierge;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseCombination(body, cmd->getOAI()->getTimeDifference(), concierge);
        },
        [&](int result) { cmd->m_pfnCallback(result, concierge, requestRef, cmd->getUserData()); });
}

}  // namespace W
