#ifndef PAYDOCK_CBILLINGTXNPP_H
#define PAYDOCK_CBILLINGTXNPP_H

#include <json/json.h>

#include <string>

#include "CBillingTxn.h"

namespace qox {

// The payment provider's operations through the billing gateway: the
// requests (agreement text, authorisation, session check, purchase,
// cancellation) and the readers of their answers. The production and the
// sandbox transaction differ only in gateway, token pair and the
// certificate of the password envelope.
class CBillingTxnPP : public CBillingTxn {
public:
    int CheckAuth(CBillingUser* user, int withServer, void* cb) override;
    int CheckAuthRsp(CBillingRsp* rsp, int status, const char* body) override;
    int GetAgreement(std::string language, void* cb) override;
    int GetAgreementRsp(CBillingRsp* rsp, int status, const char* body) override;
    int GetAuth(CBillingUser* user, int multi, void* cb) override;
    int GetAuthRsp(CBillingRsp* rsp, int status, const char* body) override;
    int Purchase(CBillingItem* item, int multi, void* cb) override;
    int PurchaseRsp(CBillingRsp* rsp, int status, const char* body) override;
    int CancelBA(CBillingUser* user, void* cb) override;
    int CancelBARsp(CBillingRsp* rsp, int status, const char* body) override;
    bool GetPaymentDetails(CBillingItem* item, std::string paymentDetails) override;

    // The five session values joined with "?".
    std::string SessionText() const;

protected:
    // name: the class name in log lines; certPath: the envelope's
    // certificate file (null: BillingEnc's default).
    CBillingTxnPP(const char* name, const char* certPath);

private:
    struct Reading;
    // The members every request sends.
    Json::Value CommonBody() const;
    // Adds "CVTXN" and "CVUI" when the two versions differ.
    void AddVersions(Json::Value& body) const;
    void Send(const std::string& path, const Json::Value& body, void* cb);
    // The common frame of the answer readers; read runs on a parsed object
    // and returns false when a member cannot be read as text.
    int ReadAnswer(CBillingRsp* rsp, int status, const char* body, const char* parser,
                   bool (CBillingTxnPP::*read)(Reading&), int success);
    bool ReadAgreement(Reading& reading);
    bool ReadCheckAuth(Reading& reading);
    bool ReadAuth(Reading& reading);
    bool ReadPurchase(Reading& reading);
    bool ReadCancel(Reading& reading);
    // "Status" (fallback when missing) into the status text and number;
    // absent (null, [], {}) leaves the text and gives the number absent.
    // With nines, texts that begin with "9" count as "900000".
    bool ReadStatus(Reading& reading, const char* fallback, long absent, bool nines);
    // The session ends now and the record carries it as a new session.
    void EndSession(CBillingRsp* rsp);

    const char* const m_name;
    const char* const m_certPath;
    // The PIN while an authorisation answer is read.
    std::string m_keptPin;
};

// The production gateway; the task gives it its token pair.
class CBillingTxnPPPrd : public CBillingTxnPP {
public:
    CBillingTxnPPPrd();
    ~CBillingTxnPPPrd() override;
};

// The sandbox gateway, with the settings' sandbox token pair.
class CBillingTxnPPDev : public CBillingTxnPP {
public:
    CBillingTxnPPDev();
    ~CBillingTxnPPDev() override;
};

}  // namespace qox

#endif
