#include "CBillingTxn.h"

#include <cstring>
#include <new>

#include "BillingEvents.h"
#include "BillingJson.h"
#include "BillingLog.h"
#include "CBillingTxnThread.h"

namespace qox {

CBillingTxn::CBillingTxn() = default;

CBillingTxn::~CBillingTxn() {
    CancelREST();
    BILLING_LOG("CancelREST ");
}

void CBillingTxn::Refuse(const BillingEventCb& cb) {
    if (!PostBillingResult(cb, BILLING_TRY_AGAIN, BILLING_TRY_AGAIN_STATUS))
        BILLING_ERR("the refusal cannot be posted");
}

int CBillingTxn::RequestREST(const char* url, const char* header, const char* body, int method, void* cb) {
    if (!url || !header) return 0;
    const BillingEventCb eventCb = cb ? *static_cast<const BillingEventCb*>(cb) : BillingEventCb();
    if (m_pTxnThread) {
        BILLING_ERR("pTxnThread is running!! \n");
        Refuse(eventCb);
        return 0;
    }
    TRESTData* request = new (std::nothrow) TRESTData();
    if (!request) return -1;
    std::strncpy(request->restURL, url, sizeof request->restURL - 1);
    request->restURL[sizeof request->restURL - 1] = 0;
    request->restHeader = header;
    request->restMethod = method;
    if (method == 1 && body) {
        request->restBody = body;
        request->restBodyLen = static_cast<int>(request->restBody.size());
    }
    request->pEventCb = eventCb;
    m_pTxnThread = new (std::nothrow) CBillingTxnThread();
    if (!m_pTxnThread) {
        delete request;
        return -1;
    }
    if (!m_pTxnThread->Create(request, reinterpret_cast<unsigned long>(eventCb.pTask))) {
        // The thread owns no request it never ran: free both and answer now.
        BILLING_ERR("cTxnThread->Create failed!! \n");
        delete m_pTxnThread;
        m_pTxnThread = nullptr;
        Refuse(eventCb);
        return 0;
    }
    return 1;
}

int CBillingTxn::ReqGetBToken(BillingEventCb cb) {
    Json::Value body(Json::objectValue);
    body["AppKey"] = m_cEnc.m_strAppKey;
    body["DUID"] = m_strDUID;
    body["Lang"] = m_strLang;
    body["CountryCode"] = m_strCountryCode;
    body["SecData"] = m_cEnc.EncryptSecKey_Token(m_strCountryCode, m_strDUID);
    body["DebugFlag"] = "";
    const std::string url = m_strServerURL + "/GetBToken";
    RequestREST(url.c_str(), STANDARD_HEADER, BillingJson::styled(body).c_str(), 1, &cb);
    return 1;
}

int CBillingTxn::SetBTokenFromBGWRSP(int status, const char* body) {
    if (status != 200) return 1;
    Json::Value answer;
    if (!body || !BillingJson::parse(body, answer)) {
        // The answer may hold a token: only its size goes to the log.
        BILLING_ERR("parsing failed: %zu bytes", body ? std::strlen(body) : size_t(0));
        return 0;
    }
    const BillingJson::Member token = BillingJson::member(answer, "BToken");
    if (token.kind != BillingJson::Member::TEXT || token.text.empty()) {
        BILLING_ERR("B-Token is NULL");
        return 0;
    }
    m_strAToken = token.text;
    BILLING_LOG("New BToken: %zu characters", m_strAToken.size());
    return 1;
}

void CBillingTxn::SetTokenInfo(std::string key, std::string secret) {
    m_cEnc.m_strAppKey = key;
    m_cEnc.m_strAppSecret = secret;
}

void CBillingTxn::GetToken(std::string& out) {
    out = m_strAToken;
}

void CBillingTxn::CancelREST() {
    BILLING_LOG("CancelREST starts");
    if (m_pTxnThread) {
        m_pTxnThread->Destroy();
        delete m_pTxnThread;
        m_pTxnThread = nullptr;
        BILLING_LOG("CancelREST m_pTxnThread = NULL");
    }
    BILLING_LOG("CancelREST ends");
}

}  // namespace qox
