#ifndef PAYDOCK_BILLINGRECORDS_H
#define PAYDOCK_BILLINGRECORDS_H

#include <string>

class PCTask;

namespace qox {
class CEmpEngineBase;
}

// The plain records that carry a purchase request, a user's credentials and
// a transaction result through the module. Texts are bytes as received; an
// empty text is a value not given.

// One purchase order: made by the engine for "Purchase", completed by
// GetPaymentDetails, read by Purchase, deleted by the task.
class CBillingItem {
public:
    virtual ~CBillingItem() = default;

    std::string m_strOrderTitle;
    std::string m_strOrderCurrencyID;
    std::string m_strOrderTotal;
    // Empty: Purchase makes one up.
    std::string m_strOrderID;
    std::string m_strOrderCustomID;
    // The payment-details JSON text the application gave.
    std::string m_strPaymentDetails;
    std::string m_strItemPath;
    std::string m_strOrderItemID;
    // The "ItemDetails" JSON value, written out.
    std::string m_strItemDetails;
    std::string m_strInvoiceID;
    // The application's note; no request reads it.
    std::string m_strNote;
    bool m_bMulti = false;
};

// The payment-provider credentials of one request; deleted by the task after
// the transaction call.
class CBillingUser {
public:
    std::string m_strAccount;
    // Sent only inside the password envelope.
    std::string m_strPassword;
    std::string m_strPin;
    bool m_bMulti = false;
};

// The parsed result of one gateway answer, for one DoResponse.
class CBillingRsp {
public:
    virtual ~CBillingRsp() = default;

    // The answer carried a new session (m_strSession), sent with "B_Session".
    bool m_bNewSession = false;
    std::string m_strStatus;
    std::string m_strResult;
    // The five session values joined with "?".
    std::string m_strSession;
};

namespace qox {

// Where a transaction result goes: the task that receives the result event
// of type nEventType, and the engine and framework event of the answer
// (none and 0 for a token request).
struct BillingEventCb {
    PCTask* pTask = nullptr;
    int nEventType = 0;
    CEmpEngineBase* pEmpEngine = nullptr;
    int nAppEvent = 0;
};

}  // namespace qox

#endif
