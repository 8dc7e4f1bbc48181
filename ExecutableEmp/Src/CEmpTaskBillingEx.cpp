#include "CEmpTaskBillingEx.h"

#include <cstring>
#include <new>

#include "BillingEvents.h"
#include "BillingLog.h"
#include "BillingSettings.h"
#include "CBillingTxnPP.h"
#include "CBillingTxnThread.h"
#include "CEmpEngineBase.h"

namespace qox {

namespace {

// The body a result event stands for when it brings none.
constexpr const char* kTryAgainBody = "{\"Status\":\"160003\",\"Result\":\"Try again later.(160003)\"\r\n}";

CEmpEngineBase* engineOf(const PTEvent* event) {
    return reinterpret_cast<CEmpEngineBase*>(event->param1);
}

}  // namespace

CEmpTaskBillingEx::CEmpTaskBillingEx() = default;

CEmpTaskBillingEx::~CEmpTaskBillingEx() {
    delete m_cTxn;
    m_cTxn = nullptr;
}

bool CEmpTaskBillingEx::RunOnTask(const std::function<void()>& call) {
    PTEvent event{};
    event.handler = this;
    event.type = EVENT_APP_BILLING_CALL;
    event.param1 = reinterpret_cast<unsigned long>(&call);
    if (Send(&event, true, true)) return true;
    BILLING_ERR("the billing task does not run");
    return false;
}

bool CEmpTaskBillingEx::CreateTxn(std::string applicationId, std::string serverType) {
    bool created = false;
    RunOnTask([&] {
        delete m_cTxn;
        m_cTxn = nullptr;
        const size_t colon = serverType.find(':');
        const std::string type = serverType.substr(0, colon);
        const std::string subtype = colon == std::string::npos ? std::string() : serverType.substr(colon + 1);
        if (type == "PAYPAL_DEV") {
            m_cTxn = new (std::nothrow) CBillingTxnPPDev();
        } else if (CBillingTxnPPPrd* production = new (std::nothrow) CBillingTxnPPPrd()) {
            const BillingSettings settings = BillingSettings::load();
            if (!subtype.empty()) {
                BILLING_LOG("Server type is [%s]", subtype.c_str());
                production->m_strServerURL = settings.productionUrl2;
                production->m_bProduction = true;
                production->SetTokenInfo(settings.productionTokenKey1, settings.productionTokenSecret1);
            } else {
                production->SetTokenInfo(settings.productionTokenKey2, settings.productionTokenSecret2);
            }
            m_cTxn = production;
        }
        BILLING_LOG("Create Txn with : param1[%s] param2[%s]", applicationId.c_str(), serverType.c_str());
        if (!m_cTxn) {
            BILLING_ERR("Can't create Txn : param1[%s] param2[%s]", applicationId.c_str(),
                        serverType.c_str());
            return;
        }
        m_cTxn->m_strAppID = applicationId;
        m_cTxn->m_strCVUI = m_strUIVersion.empty() ? BILLING_MODULE_VERSION : m_strUIVersion;
        m_cTxn->m_strCVTXN = BILLING_MODULE_VERSION;
        created = true;
    });
    return created;
}

void CEmpTaskBillingEx::SetDeviceInfo(std::string duid, std::string lang, std::string countryCode,
                                      std::string aToken, std::string guid, std::string uid) {
    RunOnTask([&] {
        if (!m_cTxn) return;
        m_cTxn->m_strDUID = duid;
        m_cTxn->m_strLang = lang;
        m_cTxn->m_strCountryCode = countryCode;
        if (!aToken.empty()) {
            m_cTxn->m_strAToken = aToken;
        } else {
            BillingEventCb cb;
            cb.pTask = this;
            cb.nEventType = EVENT_TXN_BILLING_BTOKEN;
            m_cTxn->ReqGetBToken(cb);
        }
        m_cTxn->m_strGUID = guid;
        m_cTxn->m_strUID = uid;
    });
}

void CEmpTaskBillingEx::SetSessionData(std::string sessionId, std::string sessionData,
                                       std::string expiredTime, std::string payPalId, std::string expiredTs) {
    RunOnTask([&] {
        if (!m_cTxn) return;
        m_cTxn->m_strSessionID = sessionId;
        m_cTxn->m_strSessionData = sessionData;
        m_cTxn->m_strExpiredTime = expiredTime;
        m_cTxn->m_strPayPalID = payPalId;
        m_cTxn->m_strExpiredTs = expiredTs;
    });
}

std::string CEmpTaskBillingEx::GetSessionData() {
    std::string joined;
    RunOnTask([&] {
        if (!m_cTxn) return;
        joined = m_cTxn->m_strSessionID + "?" + m_cTxn->m_strSessionData + "?" + m_cTxn->m_strExpiredTime +
                 "?" + m_cTxn->m_strPayPalID + "?" + m_cTxn->m_strExpiredTs;
    });
    return joined;
}

int CEmpTaskBillingEx::DestroyTxn(std::string first, std::string second) {
    RunOnTask([&] {
        if (m_cTxn) m_cTxn->CancelREST();
    });
    BILLING_LOG("DestroyTxn [%s] [%s]", first.c_str(), second.c_str());
    return 1;
}

void CEmpTaskBillingEx::SetUIVersion(std::string version) {
    RunOnTask([&] { m_strUIVersion = version; });
}

std::string CEmpTaskBillingEx::GetUIVersion() {
    std::string version;
    RunOnTask([&] { version = m_strUIVersion; });
    return version;
}

int CEmpTaskBillingEx::PostRequest(unsigned long type, CEmpEngineBase* engine, int answerEvent,
                                   void* record) {
    PTEvent event{};
    event.handler = this;
    event.type = type;
    event.param1 = reinterpret_cast<unsigned long>(engine);
    event.param2 = answerEvent;
    event.param3 = reinterpret_cast<long>(record);
    return Send(&event, false, false);
}

void CEmpTaskBillingEx::SendTryAgain(const PTEvent* event) {
    if (CEmpEngineBase* engine = engineOf(event)) {
        engine->SendEvent(static_cast<int>(event->param2), BILLING_TRY_AGAIN_STATUS, BILLING_TRY_AGAIN_TEXT);
        BILLING_ERR("Send : %s", BILLING_TRY_AGAIN_TEXT);
    } else {
        BILLING_ERR("Can't Send : %s", BILLING_TRY_AGAIN_TEXT);
    }
}

void CEmpTaskBillingEx::OnRequest(const PTEvent* event) {
    BillingEventCb cb;
    cb.pTask = this;
    cb.pEmpEngine = engineOf(event);
    cb.nAppEvent = static_cast<int>(event->param2);
    switch (event->type) {
        case EVENT_APP_BILLING_REQ_AGREEMENT: {
            std::string* language = reinterpret_cast<std::string*>(event->param3);
            if (!language) {
                BILLING_ERR("Language is NULL");
                SendTryAgain(event);
            } else if (!m_cTxn) {
                BILLING_ERR("m_cTxn is NULL");
                SendTryAgain(event);
            } else {
                cb.nEventType = EVENT_TXN_BILLING_AGREEMENT;
                m_cTxn->GetAgreement(*language, &cb);
            }
            delete language;
            break;
        }
        case EVENT_APP_BILLING_REQ_GETAUTH:
        case EVENT_APP_BILLING_REQ_CANCELBA: {
            CBillingUser* user = reinterpret_cast<CBillingUser*>(event->param3);
            if (!user) {
                BILLING_ERR("cUser is NULL");
                SendTryAgain(event);
            } else if (!m_cTxn) {
                BILLING_ERR("m_cTxn is NULL");
                SendTryAgain(event);
            } else if (event->type == EVENT_APP_BILLING_REQ_GETAUTH) {
                m_bSessionFlag = user->m_bMulti;
                cb.nEventType = EVENT_TXN_BILLING_GETAUTH;
                m_cTxn->GetAuth(user, m_bSessionFlag, &cb);
            } else {
                cb.nEventType = EVENT_TXN_BILLING_CANCELBA;
                m_cTxn->CancelBA(user, &cb);
            }
            delete user;
            break;
        }
        case EVENT_APP_BILLING_REQ_PURCHASE: {
            CBillingItem* item = reinterpret_cast<CBillingItem*>(event->param3);
            if (!item) {
                BILLING_ERR("cItem is NULL");
                SendTryAgain(event);
            } else if (!m_cTxn) {
                BILLING_ERR("m_cTxn is NULL");
                SendTryAgain(event);
            } else {
                m_bSessionFlag = item->m_bMulti;
                if (!item->m_strPaymentDetails.empty())
                    m_cTxn->GetPaymentDetails(item, item->m_strPaymentDetails);
                cb.nEventType = EVENT_TXN_BILLING_PURCHASE;
                m_cTxn->Purchase(item, m_bSessionFlag, &cb);
                BILLING_LOG("Send : EVENT_APP_BILLING_REQ_PURCHASE session? %d", m_bSessionFlag);
            }
            delete item;
            break;
        }
        default:
            break;
    }
}

int CEmpTaskBillingEx::t_OnEvent(const PTEvent* event) {
    if (!event) {
        BILLING_ERR("pEvent is NULL");
        return 1;
    }
    switch (event->type) {
        case EVENT_APP_BILLING_CALL:
            (*reinterpret_cast<const std::function<void()>*>(event->param1))();
            return 1;
        case EVENT_APP_BILLING_REQ_AGREEMENT:
        case EVENT_APP_BILLING_REQ_GETAUTH:
        case EVENT_APP_BILLING_REQ_PURCHASE:
        case EVENT_APP_BILLING_REQ_CANCELBA:
            OnRequest(event);
            return 1;
        case EVENT_TXN_BILLING_AGREEMENT:
        case EVENT_TXN_BILLING_GETAUTH:
        case EVENT_TXN_BILLING_PURCHASE:
        case EVENT_TXN_BILLING_CANCELBA:
            DoResponse(event);
            return 1;
        case EVENT_TXN_BILLING_COMPLETE:
            // The end of a replaced transaction's request was waited for
            // already; a thread still running is never the one that ended.
            ReapAnswered();
            return 1;
        case EVENT_TXN_BILLING_BTOKEN: {
            const char* body = reinterpret_cast<const char*>(event->param4);
            const int taken = m_cTxn ? m_cTxn->SetBTokenFromBGWRSP(static_cast<int>(event->param3), body) : 0;
            delete[] body;
            ReapAnswered();
            return taken;
        }
        default:
            return PCTask::t_OnEvent(event);
    }
}

void CEmpTaskBillingEx::ReapAnswered() {
    if (m_cTxn && m_cTxn->m_pTxnThread && m_cTxn->m_pTxnThread->m_bAnswered) m_cTxn->CancelREST();
}

bool CEmpTaskBillingEx::DoResponse(const PTEvent* event) {
    if (!event) {
        BILLING_ERR("pEvent is NULL");
        return false;
    }
    char* body = reinterpret_cast<char*>(event->param4);
    CEmpEngineBase* engine = engineOf(event);
    if (!engine) {
        BILLING_ERR("pEmpEngine is NULL");
        delete[] body;
        return false;
    }
    std::string bodyText = kTryAgainBody;
    CBillingRsp rsp;
    int status = 0;
    if (m_cTxn) {
        status = static_cast<int>(event->param3);
        if (body) bodyText = body;
        // Answers may carry session values: the log keeps their size only.
        switch (event->type) {
            case EVENT_TXN_BILLING_AGREEMENT:
                m_cTxn->GetAgreementRsp(&rsp, status, bodyText.c_str());
                BILLING_LOG("GetAgreementRsp Response [%d] [%zu bytes])", status, bodyText.size());
                break;
            case EVENT_TXN_BILLING_GETAUTH:
                m_cTxn->GetAuthRsp(&rsp, status, bodyText.c_str());
                BILLING_LOG("GetAuthRsp Response [%d] [%zu bytes])", status, bodyText.size());
                if (m_bSessionFlag && !m_cTxn->m_strPin.empty())
                    engine->SendEvent(EVENT_EMP_BILLING_PIN, m_cTxn->m_strPin, "B_Pin");
                break;
            case EVENT_TXN_BILLING_PURCHASE:
                m_cTxn->PurchaseRsp(&rsp, status, bodyText.c_str());
                BILLING_LOG("PurchaseRsp Response [%d] [%zu bytes])", status, bodyText.size());
                break;
            case EVENT_TXN_BILLING_CANCELBA:
                m_cTxn->CancelBARsp(&rsp, status, bodyText.c_str());
                BILLING_LOG("CancelBARsp Response [%d] [%zu bytes])", status, bodyText.size());
                break;
            case EVENT_TXN_BILLING_CHECKAUTH:
                if (m_cTxn->CheckAuthRsp(&rsp, status, bodyText.c_str())) m_bSessionFlag = 1;
                break;
            default:
                break;
        }
    } else {
        // Nothing can read the answer: the application must not take an
        // empty answer for a result.
        rsp.m_strStatus = BILLING_TRY_AGAIN_STATUS;
        rsp.m_strResult = BILLING_TRY_AGAIN_TEXT;
    }
    delete[] body;
    ReapAnswered();

    std::string statusText = rsp.m_strStatus;
    std::string resultText = rsp.m_strResult;
    if (status == 200) {
        if (rsp.m_bNewSession) engine->SendEvent(EVENT_EMP_BILLING_SESSION, rsp.m_strSession, "B_Session");
    } else if (status > 160999) {
        statusText = std::to_string(status);
        resultText = bodyText;
    }
    engine->SendEvent(static_cast<int>(event->param2), statusText, resultText);
    m_bSessionFlag = 0;
    BILLING_LOG("DoResponse");
    return true;
}

}  // namespace qox
