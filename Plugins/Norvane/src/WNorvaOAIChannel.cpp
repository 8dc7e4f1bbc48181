// The channel line-up, headends and cities, the line-up test and the saved
// headend.
#include "WNorvaOAIPatterns.h"

namespace W {

int WNorvaOAI::getChannelList(FnNVChannelList callback, const std::string& checksum, void* userData,
                              WRequestStatus& status) {
    const std::string country = option("norva_country"), headend = option("norva_headend");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (country.empty() || headend.empty())) refused = -1;
    return request<NorvaGetChannelListCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON_GZIP, status,
        [&](NorvaGetChannelListCMD& cmd) { cmd.MakeURL(checksum, m_provider); });
}

UINT64 WNorvaOAI::cbGetChannelListDone(SESSION_STATUS status, const HttpResponse& response,
                                       NorvaGetChannelListCMD* cmd, UINT64 requestRef) {
    WContainer<WNVChannel> channels;
    std::string checksum;
    bool isNew = false;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) {
            return cmd->ParseChannelList(body, channels, checksum, isNew, requestRef);
        },
        [&](int result) {
            cmd->m_pfnCallback(result, channels, checksum, isNew, requestRef, cmd->getUserData());
        });
}

int WNorvaOAI::getHeadend(FnNVHeadendList callback, const std::string& zipCode, void* userData,
                          WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (country.empty() || zipCode.empty())) refused = -1;
    return request<NorvaGetHeadendCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                       [&](NorvaGetHeadendCMD& cmd) { cmd.MakeURL(zipCode, m_provider); });
}

UINT64 WNorvaOAI::cbGetHeadendDone(SESSION_STATUS status, const HttpResponse& response,
                                   NorvaGetHeadendCMD* cmd, UINT64 requestRef) {
    WContainer<WNVHeadend> headends;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseHeadend(body, headends, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, headends, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getCityList(FnNVCityList callback, void* userData, WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && country.empty()) refused = -1;
    return request<NorvaGetCityListCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                        [&](NorvaGetCityListCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetCityListDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaGetCityListCMD* cmd, UINT64 requestRef) {
    std::map<int, std::string> states;
    std::multimap<int, WNVCityCode> cities;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseCityList(body, states, cities, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, states, cities, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getCityList_browse(FnNVCityCodeList callback, void* userData, WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && country.empty()) refused = -1;
    return request<NorvaGetCityListBrowseCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetCityListBrowseCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbGetCityListBrowseDone(SESSION_STATUS status, const HttpResponse& response,
                                          NorvaGetCityListBrowseCMD* cmd, UINT64 requestRef) {
    WContainer<WNVCityCode> regions;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseCityList(body, regions, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, regions, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getHeadend_Kor(FnNVHeadendList callback, const std::string& code, void* userData,
                              WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (country.empty() || code.empty())) refused = -1;
    return request<NorvaGetHeadendKorCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                          [&](NorvaGetHeadendKorCMD& cmd) { cmd.MakeURL(code, m_provider); });
}

UINT64 WNorvaOAI::cbGetHeadendKorDone(SESSION_STATUS status, const HttpResponse& response,
                                      NorvaGetHeadendKorCMD* cmd, UINT64 requestRef) {
    WContainer<WNVHeadend> headends;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseHeadendKor(body, headends, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, headends, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getHeadend_browse(FnNVHeadendList callback, const std::string& code, void* userData,
                                 WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (country.empty() || code.empty())) refused = -1;
    return request<NorvaGetHeadendBrowseCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetHeadendBrowseCMD& cmd) { cmd.MakeURL(code, m_provider); });
}

UINT64 WNorvaOAI::cbGetHeadendBrowseDone(SESSION_STATUS status, const HttpResponse& response,
                                         NorvaGetHeadendBrowseCMD* cmd, UINT64 requestRef) {
    WContainer<WNVHeadend> headends;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseHeadendBrowse(body, headends, requestRef); },
        [&](int result) { cmd->m_pfnCallback(result, headends, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::getLineupTest(FnNVQuizList callback, const std::string& headend, void* userData,
                             WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && country.empty()) refused = -1;
    return request<NorvaGetLineupTestCMD>(
        __FUNCTION__, refused, callback, userData, GET, COMMON, status,
        [&](NorvaGetLineupTestCMD& cmd) { cmd.MakeURL(headend, m_provider); });
}

UINT64 WNorvaOAI::cbGetLineupTestDone(SESSION_STATUS status, const HttpResponse& response,
                                      NorvaGetLineupTestCMD* cmd, UINT64 requestRef) {
    WContainer<WNVQuiz> quizzes;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseLineupTest(body, quizzes); },
        [&](int result) { cmd->m_pfnCallback(result, quizzes, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::saveHeadend(FnNVResult callback, void* userData, WRequestStatus& status) {
    const std::string headend = option("norva_headend"), device = option("norva_device_type");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && (headend.empty() || device.empty())) refused = -1;
    return request<NorvaSaveHeadendCMD>(__FUNCTION__, refused, callback, userData, PUT, COMMON, status,
                                        [&](NorvaSaveHeadendCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbSaveHeadendDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaSaveHeadendCMD* cmd, UINT64 requestRef) {
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseSaveHeadend(body); },
        [&](int result) { cmd->m_pfnCallback(result, requestRef, cmd->getUserData()); });
}

int WNorvaOAI::loadHeadend(FnNVHeadend callback, void* userData, WRequestStatus& status) {
    const std::string country = option("norva_country");
    int refused = checkService(true, USUAL, __FUNCTION__);
    if (!refused && country.empty()) refused = -1;
    return request<NorvaLoadHeadendCMD>(__FUNCTION__, refused, callback, userData, GET, COMMON, status,
                                        [&](NorvaLoadHeadendCMD& cmd) { cmd.MakeURL(m_provider); });
}

UINT64 WNorvaOAI::cbLoadHeadendDone(SESSION_STATUS status, const HttpResponse& response,
                                    NorvaLoadHeadendCMD* cmd, UINT64 requestRef) {
    WNVHeadend headend;
    return complete(
        __FUNCTION__, status, response, cmd, requestRef, true,
        [&](const std::string& body) { return cmd->ParseLoadHeadend(body, headend); },
        [&](int result) { cmd->m_pfnCallback(result, headend, requestRef, cmd->getUserData()); });
}

}  // namespace W
