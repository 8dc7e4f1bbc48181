#include "WNorvaOAI.h"

#include <strings.h>
#include <algorithm>
#include <new>

#include "NVLog.h"
#include "NorvaQuery.h"
#include "WConfigManager.h"

namespace W {

const char WNorvaOAI::kProviderName[] = "Norvane";

WNorvaOAI::WNorvaOAI() {
    m_provider = WContentProvider(kProviderName, kServiceType);
    m_valid = 0;
    NV_TRACE(3, "WNorvaOAI::WNorvaOAI\n");
    m_pService = new (std::nothrow) NorvaService(kProviderName, m_provider);
    if (!m_pService) return;
    m_pService->setCommandRelease(&WNorvaOAI::releaseCommand, this);
    m_pService->setBaseUrl(option("norva_base_url"));
}

// The service goes first: it ends every request (their completions still
// find this object whole) and frees their commands, which leave the
// registry as they go.
WNorvaOAI::~WNorvaOAI() {
    delete m_pService;
    m_pService = nullptr;
    cleanupCMD();
}

int WNorvaOAI::login(const std::string&, const std::string&, FnNVLogin, void*, WRequestStatus&) {
    return -6;
}

int WNorvaOAI::logout(FnNVLogout, void*, WRequestStatus&) {
    return -6;
}

int WNorvaOAI::retrieveExceptions(std::list<WException*>&) {
    return -6;
}

int WNorvaOAI::resolveException(WException*, FnNVException, void*, WRequestStatus&) {
    return -6;
}

int WNorvaOAI::cancel(const WContentProvider& provider, UINT64 reference) {
    NV_TRACE(0, "[++ WNorvaOAI::cancel Requested] uRequesetRef : %lld", static_cast<long long>(reference));
    if (!m_pService) {
        NV_LOG_ERROR(-3);
        return -3;
    }
    if (!m_pService->IsAvailableSession()) {
        NV_TRACE(0, "========= Session is not available!!!!!!! \n");
        NV_LOG_ERROR(-202);
        return -202;
    }
    if (provider.getID() != m_provider.getID()) {
        NV_LOG_ERROR(-1);
        return -1;
    }
    NV_TRACE(3, "[-- WNorvaOAI::cancel Requested]");
    return m_pService->setCancelStatus(reference);
}

void WNorvaOAI::setWRequestStatus(unsigned int cmdKey, UINT64 requestRef, int status, WRequestStatus& out) {
    out.setRequestID(cmdKey);
    out.setReqRefernce(requestRef);
    out.setWStatus(status);
}

void WNorvaOAI::addCMD(NorvaServiceCMD* cmd) {
    std::lock_guard<std::mutex> hold(m_cmdMutex);
    m_cmdList.push_back(cmd);
}

void WNorvaOAI::cleanupCMD(NorvaServiceCMD* cmd) {
    std::lock_guard<std::mutex> hold(m_cmdMutex);
    const auto found = std::find(m_cmdList.begin(), m_cmdList.end(), cmd);
    if (found != m_cmdList.end() && cmd) m_cmdList.erase(found);
}

void WNorvaOAI::cleanupCMD() {
    std::lock_guard<std::mutex> hold(m_cmdMutex);
    m_cmdList.clear();
}

size_t WNorvaOAI::registeredCommands() const {
    std::lock_guard<std::mutex> hold(m_cmdMutex);
    return m_cmdList.size();
}

void WNorvaOAI::releaseCommand(NorvaServiceCMD* cmd, void* self) {
    static_cast<WNorvaOAI*>(self)->cleanupCMD(cmd);
}

WDateTime WNorvaOAI::getTimeDifference() const {
    std::lock_guard<std::mutex> hold(m_timeMutex);
    return m_timeDifference;
}

void WNorvaOAI::setTimeDifference(const WDateTime& difference) {
    std::lock_guard<std::mutex> hold(m_timeMutex);
    m_timeDifference = difference;
}

bool WNorvaOAI::hasServerTime() const {
    return getTimeDifference().getOffsetTime().isValid();
}

std::string WNorvaOAI::option(const char* key) const {
    return NorvaQuery::option(m_provider, key);
}

int WNorvaOAI::checkService(bool needsSession, Refusals refusals, const char* function) const {
    const char* service = refusals == BRACKETED ? "[========= m_pService is NULL!!!!!!! \n]"
                                                : "========= m_pService is NULL!!!!!!! \n";
    const char* session = refusals == BRACKETED ? "[========= Session is not available!!!!!!! \n]"
                                                : "========= Session is not available!!!!!!! \n";
    if (!m_pService) {
        if (refusals != QUIET) NV_TRACE_IN(function, 0, "%s", service);
        return -3;
    }
    if (needsSession && !m_pService->IsAvailableSession()) {
        NV_TRACE_IN(function, 0, "%s", session);
        return -202;
    }
    return 0;
}

int WNorvaOAI::refuse(const char* function, unsigned int key, int status, WRequestStatus& out) {
    NV_LOG_ERROR_IN(function, status);
    setWRequestStatus(key, 0, status, out);
    return status;
}

int WNorvaOAI::issue(const char* function, std::unique_ptr<NorvaServiceCMD> cmd, Method method,
                     Headers headers, WRequestStatus& status, const std::string& path) {
    const unsigned int key = cmd->getCMDKey();
    NorvaHeaders map;
    if (headers == SEED_KEY) {
        map["Content-Type"] = "text/json";
        map["Cache-Control"] = "no-cache";
        map["Pragma"] = "no-cache";
        map["AppKey"] = option("norva_app_key");
        map["DUID"] = option("norva_duid");
        map["ModelID"] = option("norva_model_id");
        map["CountryCode"] = option("norva_country");
        map["AuthToken"] = option("norva_auth_token");
        map["Version"] = "0.59";
    } else if (headers != NONE) {
        map["Content-Type"] = "text/json";
        map["Cache-Control"] = "no-cache";
        map["Pragma"] = "no-cache";
        if (headers != PLAIN) {
            map["Token"] = m_pService->getSessionToken(m_provider);
            map["AppKey"] = option("norva_app_key");
        }
        if (headers == COMMON_GZIP) map["Accept-encoding"] = "gzip, deflate";
    }
    // Credentials never travel in the clear.
    const bool credentials = headers == COMMON || headers == COMMON_GZIP || headers == SEED_KEY;
    if (credentials && strncasecmp(cmd->m_url.c_str(), "https://", 8) != 0)
        return refuse(function, key, -1, status);

    NorvaServiceCMD* const registered = cmd.get();
    addCMD(registered);
    UINT64 reference = 0;
    int result;
    switch (method) {
        case GET:
            result = m_pService->getDataRequest(registered->m_url, map, registered->m_body, cmd, reference,
                                                &cbFnNorvaRequestCompleted);
            break;
        case PUT:
            result = m_pService->putDataRequest(registered->m_url, map, registered->m_body, cmd, reference,
                                                &cbFnNorvaRequestCompleted);
            break;
        case DELETE:
            result = m_pService->deleteDataRequest(registered->m_url, map, registered->m_body, cmd, reference,
                                                   &cbFnNorvaRequestCompleted);
            break;
        case PUT_FILE:
            result = m_pService->putDataRequest(registered->m_url, map, cmd, path, reference,
                                                &cbFnNorvaRequestCompleted);
            break;
        case GET_FILE:
        default:
            result = m_pService->getDataRequest(registered->m_url, std::string(), cmd, path, reference,
                                                &cbFnNorvaRequestCompleted);
            break;
    }
    if (result >= 0) {
        // The command is the request's now; its completion may have run.
        setWRequestStatus(key, reference, 0, status);
        return 0;
    }
    NV_LOG_ERROR_IN(function, result);
    setWRequestStatus(key, reference, result, status);
    // A command the service did not take goes here, after its entry.
    if (cmd) cleanupCMD(cmd.get());
    return result;
}

}  // namespace W

namespace W {

UINT64 WNorvaOAI::cbFnNorvaRequestCompleted(SESSION_STATUS status, const HttpResponse& response,
                                            NorvaServiceCMD* cmd, UINT64 requestRef) {
    if (!cmd) {
        NV_TRACE(0, "========= pCmd is NULL!!!!!!! \n");
        return requestRef;
    }
    NV_TRACE(3, " ================ cbFnNorvaRequestCompleted : uRequestRef = %llu\n", requestRef);
    if (!cmd->getOAI()) return requestRef;
#define NV_DISPATCH(Class, completion) \
    case Class::kKey:                  \
        return completion(status, response, static_cast<Class*>(cmd), requestRef);
    switch (cmd->getCMDKey()) {
        case 0:
        case 1:
        case 2:
            return 0;
            NV_DISPATCH(NorvaGetAuthSeedkeyCMD, cbGetAuthSeedkeyDone)
            NV_DISPATCH(NorvaGetGenreListCMD, cbGetGenreListDone)
            NV_DISPATCH(NorvaGetConfLogCMD, cbGetConfLogDone)
            NV_DISPATCH(NorvaGetLocaltimeCMD, cbGetLocalTimeDone)
            NV_DISPATCH(NorvaResetHistoryCMD, cbResetHistoryDone)
            NV_DISPATCH(NorvaGetServerUrlCMD, cbGetServerUrlDone)
            NV_DISPATCH(NorvaCheckUploadCMD, cbCheckUploadDone)
            NV_DISPATCH(NorvaSendChannelCMD, cbSendChannelDone)
            NV_DISPATCH(NorvaGetCertificationRuleCMD, cbGetCertificationRuleDone)
            NV_DISPATCH(NorvaGetChannelListCMD, cbGetChannelListDone)
            NV_DISPATCH(NorvaGetHeadendCMD, cbGetHeadendDone)
            NV_DISPATCH(NorvaGetCityListCMD, cbGetCityListDone)
            NV_DISPATCH(NorvaGetCityListBrowseCMD, cbGetCityListBrowseDone)
            NV_DISPATCH(NorvaGetHeadendKorCMD, cbGetHeadendKorDone)
            NV_DISPATCH(NorvaGetHeadendBrowseCMD, cbGetHeadendBrowseDone)
            NV_DISPATCH(NorvaGetScheduleCMD, cbGetScheduleDone)
            NV_DISPATCH(NorvaGetOnAirCMD, cbGetOnAirDone)
            NV_DISPATCH(NorvaGetTodayCMD, cbGetTodayURLDone)
            NV_DISPATCH(NorvaGetFocusChannelCMD, cbGetFocusChannelDone)
            NV_DISPATCH(NorvaGetLineupTestCMD, cbGetLineupTestDone)
            NV_DISPATCH(NorvaGetContentListCMD, cbGetContentListDone)
            NV_DISPATCH(NorvaGetContentDetailInfoCMD, cbGetContentDetailInfoDone)
            NV_DISPATCH(NorvaGetGuideCMD, cbGetGuideDone)
            NV_DISPATCH(NorvaGetPersonDetailInfoCMD, cbGetPersonDetailInfoDone)
            NV_DISPATCH(NorvaGetSeriesDetailInfoCMD, cbGetSeriesDetailInfoDone)
            NV_DISPATCH(NorvaSetFavoriteCMD, cbSetFavoriteDone)
            NV_DISPATCH(NorvaDeleteFavoriteCMD, cbDeleteFavoriteDone)
            NV_DISPATCH(NorvaGetFavoriteChannelCMD, cbGetFavoriteChannelDone)
            NV_DISPATCH(NorvaGetFavoriteContentCMD, cbGetFavoriteContentDone)
            NV_DISPATCH(NorvaGetFavoriteChannelListCMD, cbGetFavoriteChannelListDone)
            NV_DISPATCH(NorvaGetFavoriteContentListCMD, cbGetFavoriteContentListDone)
            NV_DISPATCH(NorvaSendTuneHistoryCMD, cbSendTuneHistoryDone)
            NV_DISPATCH(NorvaSendLikeCMD, cbSendLikeDone)
            NV_DISPATCH(NorvaGetLikeHistoryCMD, cbGetLikeHistoryDone)
            NV_DISPATCH(NorvaSaveHeadendCMD, cbSaveHeadendDone)
            NV_DISPATCH(NorvaLoadHeadendCMD, cbLoadHeadendDone)
            NV_DISPATCH(NorvaGetSmartChannelCMD, cbGetSmartChannelDone)
            NV_DISPATCH(NorvaGetSmartPopularCMD, cbGetSmartPopularDone)
            NV_DISPATCH(NorvaGetPopularChCMD, cbGetPopularChDone)
            NV_DISPATCH(NorvaGetRelatedCMD, cbGetRelatedDone)
            NV_DISPATCH(NorvaGetMissedCMD, cbGetMissedDone)
            NV_DISPATCH(NorvaGetCandidateMissedCMD, cbGetCandidateMissedDone)
            NV_DISPATCH(NorvaGetCombinationCMD, cbGetCombinationDone)
            NV_DISPATCH(NorvaSearchEpgCMD, cbSearchEpgDone)
            NV_DISPATCH(NorvaCheckAgreementCMD, cbCheckAgreementDone)
            NV_DISPATCH(NorvaConfirmAgreementCMD, cbConfirmAgreementDone)
            NV_DISPATCH(NorvaSetAnonymAgreementCMD, cbSetAnonymAgreementDone)
            NV_DISPATCH(NorvaRevocateAgreementCMD, cbRevocateAgreementDone)
            NV_DISPATCH(NorvaDownloadCMD, cbDownloadDone)
        default:
            return requestRef;
    }
#undef NV_DISPATCH
}

}  // namespace W
