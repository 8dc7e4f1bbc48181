#ifndef PAYDOCK_CEMPTASKBILLINGEX_H
#define PAYDOCK_CEMPTASKBILLINGEX_H

#include <functional>
#include <string>

#include "BillingRecords.h"
#include "PCTask.h"

namespace qox {

// The module's version: the application's, the CheckVersion answer and the
// transactions' version fields.
constexpr const char* BILLING_MODULE_VERSION = "0.020";

class CBillingTxn;
class CEmpEngineBase;

// The one thread of the module that drives the payment gateway: it owns the
// current transaction, starts its requests for the engine's request events
// and turns the transaction results into framework events.
//
// The transaction is touched on the task thread only. The engine's direct
// calls (CreateTxn, SetDeviceInfo, SetSessionData, GetSessionData,
// DestroyTxn) come from the framework's thread; each runs as a synchronous
// priority event on the task thread and returns once it ran there, so that
// "Initialize" never deletes a transaction the task thread still reads.
// Without a running task they do nothing (false, empty text).
class CEmpTaskBillingEx : public PCTask {
public:
    // A direct call of the engine: param1 points to the std::function to
    // run. Only this module's own calls post it.
    static const unsigned long EVENT_APP_BILLING_CALL = 0x20030;

    CEmpTaskBillingEx();
    // Deletes the transaction (waits for its running request).
    ~CEmpTaskBillingEx() override;

    // Replaces the transaction: "PAYPAL_DEV[:…]" the sandbox, any other type
    // the production gateway (a non-empty subtype after ":" its second base
    // URL with token pair 1, otherwise token pair 2). True when one exists
    // afterwards.
    bool CreateTxn(std::string applicationId, std::string serverType);
    // An empty access token asks the gateway for a new one.
    void SetDeviceInfo(std::string duid, std::string lang, std::string countryCode, std::string aToken,
                       std::string guid, std::string uid);
    void SetSessionData(std::string sessionId, std::string sessionData, std::string expiredTime,
                        std::string payPalId, std::string expiredTs);
    // The five session values joined with "?"; empty without a transaction.
    std::string GetSessionData();
    // Waits for the running request, if any; always 1.
    int DestroyTxn(std::string first, std::string second);
    void SetUIVersion(std::string version);
    std::string GetUIVersion();

    int t_OnEvent(const PTEvent* event) override;
    // Sends the answer of a transaction result event; true when sent.
    bool DoResponse(const PTEvent* event);

    // Posts a request event (engine, answer event, record) without waiting;
    // 1 when posted. The record belongs to the task once posted.
    int PostRequest(unsigned long type, CEmpEngineBase* engine, int answerEvent, void* record);

    CBillingTxn* m_cTxn = nullptr;
    std::string m_strUIVersion;
    unsigned char m_bSessionFlag = 0;

private:
    // Runs call on the task thread and returns once it ran; false when the
    // task does not run.
    bool RunOnTask(const std::function<void()>& call);
    void OnRequest(const PTEvent* event);
    // A request is over once its result is handled: its thread is reaped
    // then, so that the application's next request does not find it still
    // running (the thread's end event follows later).
    void ReapAnswered();
    // The 160003 answer of a request that cannot be made.
    static void SendTryAgain(const PTEvent* event);
};

}  // namespace qox

#endif
