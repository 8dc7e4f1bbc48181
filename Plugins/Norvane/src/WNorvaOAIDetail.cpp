// The content, series and person details and the related content.
#include "WNorvaOAIPatterns.h"

namespace W {

int WNorvaOAI::getContentDetailInfo(FnNVContentList callback, const std::string& contentId,
                                    const std::string& sourceId, unsigned long startTime, void* userData,
                                    WRequestStatus& status) {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (contentId.empty() || headend.empty())) refused = -1;
    if (!refused && !hasServerTime()) refused = -59;
    return request<NorvaGetContentDetailInfoCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON,
                                                 status, [&](NorvaGetContentDetailInfoCMD& cmd) {
                                                     cmd.MakeURL(contentId, sourceId, startTime,
                                                                 getTimeDifference(), m_provider);
                                                 });
}

UINT64 WNorvaOAI::cbGetContentDetailInfoDone(SESSION_STATUS status, const HttpResponse& response,
                                             NorvaGetContentDetailInfoCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> items;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseContentDetailInfo(body, cmd->getOAI()->getTimeDifference(), items);
        },
        [&](int result) { cmd->m_pfnCallback(result, items, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getPersonDetailInfo(FnNVPerson callback, const std::string& personId, void* userData,
                                   WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && personId.empty()) refused = -1;
    return request<NorvaGetPersonDetailInfoCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetPersonDetailInfoCMD& cmd) { cmd.MakeURL(personId, m_provider); });
}

UINT64 WNorvaOAI::cbGetPersonDetailInfoDone(SESSION_STATUS status, const HttpResponse& response,
                                            NorvaGetPersonDetailInfoCMD* cmd, UINT64 requestRef) {
    WNVPerson person;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParsePersonDetailInfo(body, person); },
        [&](int result) { cmd->m_pfnCallback(result, person, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getSeriesDetailInfo(FnNVSeries callback, const std::string& contentId,
                                   const std::string& sourceId, void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (contentId.empty() || sourceId.empty())) refused = -1;
    if (!refused && !hasServerTime()) refused = -59;
    return request<NorvaGetSeriesDetailInfoCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetSeriesDetailInfoCMD& cmd) { cmd.MakeURL(contentId, sourceId, m_provider); });
}

UINT64 WNorvaOAI::cbGetSeriesDetailInfoDone(SESSION_STATUS status, const HttpResponse& response,
                                            NorvaGetSeriesDetailInfoCMD* cmd, UINT64 requestRef) {
    WNVContent series;
    WContainer<WNVContent> episodes;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseSeriesDetailInfo(body, cmd->getOAI()->getTimeDifference(), series, episodes,
                                              requestRef);
        },
        [&](int result) { cmd->m_pfnCallback(result, series, episodes, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getRelatedContent(FnNVRelated callback, const std::string& contentId, int imageSize,
                                 void* userData, WRequestStatus& status) {
    return request<NorvaGetRelatedCMD>(
        __FUNCTION__, checkRecommendation(__FUNCTION__, !contentId.empty()), callback, userData, GET, COMMON,
        status, [&](NorvaGetRelatedCMD& cmd) { cmd.MakeURL(contentId, imageSize, m_provider); });
}

UINT64 WNorvaOAI::cbGetRelatedDone(SESSION_STATUS status, const HttpResponse& response,
                                   NorvaGetRelatedCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> contents, related;
    WContainer<WNVPerson> castAndCrew;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseGetRelated(body, contents, castAndCrew, related); },
        [&](int result) {
            cmd->m_pfnCallback(result, contents, castAndCrew, related, requestRef, cmd->getUserData());
        });
}

}  // namespace W
