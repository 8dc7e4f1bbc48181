// Favourites, likes, tune history and agreements.
#include "WNorvaOAIPatterns.h"

namespace W {

int WNorvaOAI::setFavorite(FnNVResult callback, const std::string& type, const std::string& id,
                           void* userData, WRequestStatus& status) {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (type.empty() || headend.empty() || id.empty())) refused = -1;
    return request<NorvaSetFavoriteCMD>(__FUNCTION__, refused, callback, userData, PUT, COMMON, status,
                                        [&](NorvaSetFavoriteCMD& cmd) { cmd.MakeURL(type, id, m_provider); });
}

UINT64 WNorvaOAI::cbSetFavoriteDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaSetFavoriteCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseSetFavorite(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::deleteFavorite(FnNVResult callback, const std::string& type, const std::string& id,
                              void* userData, WRequestStatus& status) {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (type.empty() || headend.empty() || id.empty())) refused = -1;
    return request<NorvaDeleteFavoriteCMD>(
        __FUNCTION__, refused, callback, userData, DELETE, COMMON, status,
        [&](NorvaDeleteFavoriteCMD& cmd) { cmd.MakeURL(type, id, m_provider); });
}

UINT64 WNorvaOAI::cbDeleteFavoriteDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaDeleteFavoriteCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseDeleteFavorite(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getFavoriteChannel(FnNVChannel callback, const std::string& type, const std::string& id,
                                  int imageSize, void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (type.empty() || id.empty() || imageSize == 0)) refused = -1;
    return request<NorvaGetFavoriteChannelCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetFavoriteChannelCMD& cmd) { cmd.MakeURL(type, id, imageSize, m_provider); });
}

UINT64 WNorvaOAI::cbGetFavoriteChannelDone(SESSION_STATUS status, const HttpResponse& response,
                                           NorvaGetFavoriteChannelCMD* cmd, UINT64 requestRef) {
    WNVChannel channel;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseFavoriteChannel(body, channel); },
        [&](int result) { cmd->m_pfnCallback(result, channel, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getFavoriteContent(FnNVContent callback, const std::string& type, const std::string& id,
                                  int imageSize, void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (type.empty() || id.empty() || imageSize == 0)) refused = -1;
    return request<NorvaGetFavoriteContentCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetFavoriteContentCMD& cmd) { cmd.MakeURL(type, id, imageSize, m_provider); });
}

UINT64 WNorvaOAI::cbGetFavoriteContentDone(SESSION_STATUS status, const HttpResponse& response,
                                           NorvaGetFavoriteContentCMD* cmd, UINT64 requestRef) {
    WNVContent content;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseFavoriteContent(body, content); },
        [&](int result) { cmd->m_pfnCallback(result, content, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getFavoriteChannelList(FnNVChannels callback, const std::string& type, int imageSize,
                                      const std::string& order, const std::string& sort, int start, int num,
                                      void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && type.empty()) refused = -1;
    return request<NorvaGetFavoriteChannelListCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON,
                                                   status, [&](NorvaGetFavoriteChannelListCMD& cmd) {
                                                       cmd.MakeURL(type, imageSize, order, sort, start, num,
                                                                   m_provider);
                                                   });
}

UINT64 WNorvaOAI::cbGetFavoriteChannelListDone(SESSION_STATUS status, const HttpResponse& response,
                                               NorvaGetFavoriteChannelListCMD* cmd, UINT64 requestRef) {
    WContainer<WNVChannel> channels;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseFavoriteChannelList(body, channels, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, channels, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getFavoriteContentList(FnNVContentList callback, const std::string& type, int imageSize,
                                      const std::string& order, const std::string& sort, int start, int num,
                                      void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && type.empty()) refused = -1;
    return request<NorvaGetFavoriteContentListCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON,
                                                   status, [&](NorvaGetFavoriteContentListCMD& cmd) {
                                                       cmd.MakeURL(type, imageSize, order, sort, start, num,
                                                                   m_provider);
                                                   });
}

UINT64 WNorvaOAI::cbGetFavoriteContentListDone(SESSION_STATUS status, const HttpResponse& response,
                                               NorvaGetFavoriteContentListCMD* cmd, UINT64 requestRef) {
    WContainer<WNVContent> contents;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseFavoriteContentList(body, contents, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, contents, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::sendTuneHistory(FnNVSequence callback, const std::string& ttid, const std::string& sourceId,
                               void* userData, WRequestStatus& status) {
    const std::string headend = option("norva_headend");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (headend.empty() || ttid.empty() || sourceId.empty())) refused = -1;
    return request<NorvaSendTuneHistoryCMD>(
        __FUNCTION__, refused, callback, userData, PUT, COMMON, status,
        [&](NorvaSendTuneHistoryCMD& cmd) { cmd.MakeURL(ttid, sourceId, m_provider); });
}

UINT64 WNorvaOAI::cbSendTuneHistoryDone(SESSION_STATUS status, const HttpResponse& response,
                                        NorvaSendTuneHistoryCMD* cmd, UINT64 requestRef) {
    int sequence = 0;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseSendTuneHistory(body, sequence); },
        [&](int result) { cmd->m_pfnCallback(result, sequence, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::sendLike(FnNVLike callback, const std::string& key, const std::string& value,
                        const std::string& likeType, void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (key.empty() || value.empty() || likeType.empty())) refused = -1;
    return request<NorvaSendLikeCMD>(
        __FUNCTION__, refused, callback, userData, PUT, COMMON, status,
        [&](NorvaSendLikeCMD& cmd) { cmd.MakeURL(key, value, likeType, m_provider); });
}

UINT64 WNorvaOAI::cbSendLikeDone(SESSION_STATUS status, const HttpResponse& response, NorvaSendLikeCMD* cmd,
                                 UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseSendLike(body); },
        [&](int result) {
            cmd->m_pfnCallback(result, cmd->GetType() != "dislike", requestRef, cmd->getUserData());
        });
}

int WNorvaOAI::getLikeHistory(FnNVLikeHistory callback, const std::string& key, const std::string& value,
                              void* userData, WRequestStatus& status) {
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (key.empty() || value.empty())) refused = -1;
    return request<NorvaGetLikeHistoryCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetLikeHistoryCMD& cmd) { cmd.MakeURL(key, value, m_provider); });
}

UINT64 WNorvaOAI::cbGetLikeHistoryDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaGetLikeHistoryCMD* cmd, UINT64 requestRef) {
    int likes = 0, dislikes = 0;
    bool liked = false, disliked = false;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseGetLikeHistory(body, likes, dislikes, liked, disliked);
        },
        [&](int result) {
            cmd->m_pfnCallback(result, likes, dislikes, liked, disliked, requestRef, cmd->getUserData());
        });
}

int WNorvaOAI::checkAgreement(FnNVTexts callback, void* userData, WRequestStatus& status) {
    return request<NorvaCheckAgreementCMD>(__FUNCTION__, checkService(true, BRACKETED, __FUNCTION__),
                                           callback, userData, GET, COMMON, status,
                                           [&](NorvaCheckAgreementCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbCheckAgreementDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaCheckAgreementCMD* cmd, UINT64 requestRef) {
    std::string registration, confirmed;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, false,
        [&](const std::string& body) { return cmd->ParseCheckAgreement(body, registration, confirmed); },
        [&](int result) {
            cmd->m_pfnCallback(result, registration, confirmed, requestRef, cmd->getUserData());
        });
}

int WNorvaOAI::confirmAgreement(FnNVResult callback, void* userData, WRequestStatus& status) {
    return request<NorvaConfirmAgreementCMD>(__FUNCTION__, checkService(true, BRACKETED, __FUNCTION__),
                                             callback, userData, PUT, COMMON, status,
                                             [&](NorvaConfirmAgreementCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbConfirmAgreementDone(SESSION_STATUS status, const HttpResponse& response,
                                         NorvaConfirmAgreementCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, false,
        [&](const std::string& body) { return cmd->ParseConfirmAgreement(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::setAnonymAgreement(FnNVResult callback, bool flag, void* userData, WRequestStatus& status) {
    return request<NorvaSetAnonymAgreementCMD>(
        __FUNCTION__, checkService(true, BRACKETED, __FUNCTION__), callback, userData, PUT, COMMON, status,
        [&](NorvaSetAnonymAgreementCMD& cmd) { cmd.MakeURL(flag, m_provider); });
}

UINT64 WNorvaOAI::cbSetAnonymAgreementDone(SESSION_STATUS status, const HttpResponse& response,
                                           NorvaSetAnonymAgreementCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, false,
        [&](const std::string& body) { return cmd->ParseSetAnonymAgreement(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::revocateAgreement(FnNVResult callback, void* userData, WRequestStatus& status) {
    return request<NorvaRevocateAgreementCMD>(
        __FUNCTION__, checkService(true, BRACKETED, __FUNCTION__), callback, userData, PUT, COMMON, status,
        [&](NorvaRevocateAgreementCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbRevocateAgreementDone(SESSION_STATUS status, const HttpResponse& response,
                                          NorvaRevocateAgreementCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, false,
        [&](const std::string& body) { return cmd->ParseRevocateAgreement(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

}  // namespace W
