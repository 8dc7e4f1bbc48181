#include "CBillingTxnThread.h"

#include <cstring>
#include <new>

#include "BillingEvents.h"
#include "BillingLog.h"
#include "BillingRest.h"
#include "BillingSettings.h"
#include "BuildKind.h"
#include "CurlGlobal.h"
#include "PCTask.h"

namespace qox {

int PostBillingResult(const BillingEventCb& cb, int status, const char* body) {
    if (!cb.pTask) return 0;
    char* copy = nullptr;
    if (body) {
        const size_t length = std::strlen(body);
        copy = new (std::nothrow) char[length + 1];
        if (!copy) return 0;
        std::memcpy(copy, body, length + 1);
    }
    PTEvent event{};
    event.handler = cb.pTask;
    event.type = static_cast<unsigned long>(cb.nEventType);
    event.param1 = reinterpret_cast<unsigned long>(cb.pEmpEngine);
    event.param2 = cb.nAppEvent;
    event.param3 = status;
    event.param4 = reinterpret_cast<long>(copy);
    const int posted = PCTask::Send(&event, false, false);
    if (!posted) delete[] copy;
    return posted;
}

CBillingTxnThread::~CBillingTxnThread() {
    delete m_pTxnData;
}

int CBillingTxnThread::Create(void* request, unsigned long task) {
    m_pTxnData = static_cast<TRESTData*>(request);
    m_pTask = reinterpret_cast<PCTask*>(task);
    return PCThread::Create("CBillingTxnThread", 4096);
}

std::vector<std::string> CBillingTxnThread::HeaderLines(const std::string& header) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= header.size()) {
        size_t end = header.find('\n', start);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(start, end - start);
        if (line.find(':') != std::string::npos) {
            const std::string trimmed = str_trim(line, "\r\n\t\v");
            if (!trimmed.empty()) lines.push_back(trimmed);
        }
        start = end + 1;
    }
    lines.push_back("Expect:");
    return lines;
}

int CBillingTxnThread::FailureStatus(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return FAILURE_BASE + 11;
        case CURLE_OPERATION_TIMEDOUT:
            return FAILURE_BASE + 12;
        case CURLE_COULDNT_CONNECT:
            return FAILURE_BASE + 13;
        default:
            return FAILURE_BASE;
    }
}

std::string CBillingTxnThread::FailureText(int status) {
    if (status > FAILURE_BASE && status <= FAILURE_BASE + 13) return convertInt(status);
    return "Please contact the Kaltrix customer service center.(" + convertInt(status) + ")";
}

int CBillingTxnThread::Perform(std::string& answer) {
    if (!CurlGlobal::init()) return FAILURE_BASE;
    curl_slist* headers = nullptr;
    for (const std::string& line : HeaderLines(m_pTxnData->restHeader)) {
        curl_slist* longer = curl_slist_append(headers, line.c_str());
        if (!longer) break;
        headers = longer;
    }
    CURLSH* share = curl_share_init();
    if (share && (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
                  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock) != CURLSHE_OK ||
                  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock) != CURLSHE_OK)) {
        curl_share_cleanup(share);
        share = nullptr;
    }
    const BillingSettings settings = BillingSettings::load();
    CURL* curl = curl_easy_init();
    CURLcode result = CURLE_FAILED_INIT;
    long status = 0;
    if (curl) {
        if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);
        curl_easy_setopt(curl, CURLOPT_URL, m_pTxnData->restURL);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, TOTAL_TIMEOUT);
        if (!quorvex::base::kReleaseBuild) curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
        curl_easy_setopt(curl, CURLOPT_CAINFO, CA_FILE);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, sslCtxCallback);
        curl_easy_setopt(curl, CURLOPT_SSLCERT, CLIENT_CERT);
        curl_easy_setopt(curl, CURLOPT_KEYPASSWD, settings.keyPassphrase.c_str());
        curl_easy_setopt(curl, CURLOPT_SSLKEY, CLIENT_KEY);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 1800L);
        // A gateway that sends less than a byte a second for 90 s is given up.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, TOTAL_TIMEOUT);
        // curl asks for the encodings it can unpack, and unpacks them.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, rest_write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        if (m_pTxnData->restMethod == 1) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_pTxnData->restBody.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(m_pTxnData->restBodyLen));
        }
        BILLING_LOG("REST URL [%s]", m_pTxnData->restURL);
        result = curl_easy_perform(curl);
        if (result == CURLE_OK) {
            char* type = nullptr;
            curl_off_t size = 0;
            curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
            curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &size);
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            BILLING_LOG("content type [%s], %ld bytes", type ? type : "", static_cast<long>(size));
        } else {
            BILLING_ERR("transfer failed: %s", curl_easy_strerror(result));
        }
        curl_easy_cleanup(curl);
    }
    if (share) curl_share_cleanup(share);
    curl_slist_free_all(headers);
    return result == CURLE_OK ? static_cast<int>(status) : FailureStatus(result);
}

void CBillingTxnThread::t_Main() {
    if (!m_pTxnData) {
        BILLING_ERR("m_pTxnData is NULL!! \n");
        m_bAnswered = true;
    } else {
        std::string answer;
        const int status = Perform(answer);
        m_bAnswered = true;
        if (status < FAILURE_BASE) {
            BILLING_LOG("TXN_ST_DONE: \n");
            SendRestEvent(status, answer.c_str());
        } else {
            const std::string text = FailureText(status);
            BILLING_ERR("TXN_ST_FAILED: %s  \n", text.c_str());
            SendRestEvent(status, text.c_str());
        }
        delete m_pTxnData;
        m_pTxnData = nullptr;
    }
    if (m_pTask) {
        PTEvent complete{};
        complete.handler = m_pTask;
        complete.type = EVENT_TXN_BILLING_COMPLETE;
        complete.param1 = reinterpret_cast<unsigned long>(this);
        if (!PCTask::Send(&complete, false, false)) BILLING_ERR("the end of the request cannot be posted");
    } else {
        BILLING_ERR("m_pTxnData is NULL!! \n");
    }
}

int CBillingTxnThread::SendRestEvent(int status, const char* body) {
    std::lock_guard<std::recursive_mutex> hold(locker);
    const int posted = m_pTxnData ? PostBillingResult(m_pTxnData->pEventCb, status, body) : 0;
    if (posted)
        BILLING_LOG("CBillingTxnThread::SendRestEvent %d \n", status);
    else
        BILLING_ERR("CBillingTxnThread::Cant SendRestEvent");
    return posted;
}

}  // namespace qox
