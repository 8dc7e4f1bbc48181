#ifndef PAYDOCK_BILLINGEVENTS_H
#define PAYDOCK_BILLINGEVENTS_H

namespace qox {

// Event types of the billing task (PTEvent::type). Requests of the engine
// carry (engine, answer event, record or language text); results of a REST
// thread (engine, answer event, status, body text array), the token result
// (none, none, status, body); the end of a REST thread (the thread).
enum BillingTaskEvent : unsigned long {
    EVENT_APP_BILLING_REQ_CHECKAUTH = 0x20001,
    EVENT_TXN_BILLING_CHECKAUTH = 0x20008,
    EVENT_TXN_BILLING_AGREEMENT = 0x20009,
    EVENT_TXN_BILLING_GETAUTH = 0x2000a,
    EVENT_TXN_BILLING_PURCHASE = 0x2000b,
    EVENT_TXN_BILLING_CANCELBA = 0x2000c,
    EVENT_TXN_BILLING_COMPLETE = 0x2000d,
    EVENT_TXN_BILLING_BTOKEN = 0x2000e,
    EVENT_APP_BILLING_REQ_AGREEMENT = 0x20012,
    EVENT_APP_BILLING_REQ_GETAUTH = 0x20014,
    EVENT_APP_BILLING_REQ_PURCHASE = 0x20016,
    EVENT_APP_BILLING_REQ_CANCELBA = 0x20018,
};

// Framework events to the web application (SendEvent).
enum BillingAppEvent : int {
    EVENT_EMP_BILLING_SESSION = 0x20004,
    EVENT_EMP_BILLING_PIN = 0x20005,
    EVENT_EMP_BILLING_AGREEMENT = 0x20013,
    EVENT_EMP_BILLING_GETAUTH = 0x20015,
    EVENT_EMP_BILLING_PURCHASE = 0x20017,
    EVENT_EMP_BILLING_CANCELBA = 0x20019,
};

// The answer to a request that could not be made or read.
constexpr int BILLING_TRY_AGAIN = 160003;
constexpr const char* BILLING_TRY_AGAIN_STATUS = "160003";
constexpr const char* BILLING_TRY_AGAIN_TEXT = "Try again later.(160003)";

}  // namespace qox

#endif
