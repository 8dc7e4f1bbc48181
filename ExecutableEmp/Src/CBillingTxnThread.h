#ifndef PAYDOCK_CBILLINGTXNTHREAD_H
#define PAYDOCK_CBILLINGTXNTHREAD_H

#include <curl/curl.h>

#include <atomic>
#include <string>
#include <vector>

#include "BillingRecords.h"
#include "PCThread.h"

namespace qox {

// One REST request: what the thread needs, copied for it.
struct TRESTData {
    // The URL, cut to 1023 bytes.
    char restURL[1024];
    std::string restHeader;
    std::string restBody;
    int restBodyLen = 0;
    // 1: POST with the body; anything else sends none.
    int restMethod = 0;
    BillingEventCb pEventCb;
};

// Posts a result event of cb's type to cb's task: (engine, answer event,
// status, a copy of body). 1 when posted; the copy then belongs to the task.
int PostBillingResult(const BillingEventCb& cb, int status, const char* body);

// The thread of one gateway request: one HTTPS POST with the client
// certificate, the gateway's chain checked at the trusted time, then the
// result and EVENT_TXN_BILLING_COMPLETE to the task. It touches only its
// request.
class CBillingTxnThread : public PCThread {
public:
    static constexpr const char* CA_FILE = "/mtd_cmmlib/PardoMix/lib/cert/ca.pem";
    static constexpr const char* CLIENT_CERT = "/mtd_down/doro/paydock/bgclient.crt";
    static constexpr const char* CLIENT_KEY = "/mtd_down/doro/paydock/bgclient.key";
    static constexpr long CONNECT_TIMEOUT = 10;
    static constexpr long TOTAL_TIMEOUT = 90;
    // The transfer's own failures: 161000 plus 11 (no such host), 12 (time
    // out), 13 (no connection) or 0 (anything else, TLS included).
    static constexpr int FAILURE_BASE = 161000;

    CBillingTxnThread() = default;
    // Frees a request it still holds.
    ~CBillingTxnThread() override;

    void t_Main() override;
    // Takes the request (a TRESTData) and the task to tell of the end, and
    // starts the thread; 1, or 0 when it did not start.
    int Create(void* request, unsigned long task);
    // The result to the request's task; 0 when it could not be posted.
    int SendRestEvent(int status, const char* body);

    // The header lines curl sends: those with ":", trimmed, then "Expect:".
    static std::vector<std::string> HeaderLines(const std::string& header);
    // The status of a failed transfer, and the text that goes with it.
    static int FailureStatus(CURLcode code);
    static std::string FailureText(int status);

    TRESTData* m_pTxnData = nullptr;
    PCTask* m_pTask = nullptr;
    // Set before the result is posted: from then on the thread only posts
    // and ends, so a task that handles the result may wait for it.
    std::atomic<bool> m_bAnswered{false};

private:
    // The transfer; the answer's status and body, or a failure status.
    int Perform(std::string& answer);
};

}  // namespace qox

#endif
