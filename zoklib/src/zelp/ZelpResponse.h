#ifndef QUORVEX_ZELP_ZELPRESPONSE_H
#define QUORVEX_ZELP_ZELPRESPONSE_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"
#include "ZVErr.h"
#include "ZelpParameters.h"
#include "ZelpPayload.h"
#include "ZelpResult.h"

namespace quorvex {

class IZelpLib;

namespace oxta {
class OxtaContext;
}

namespace zelp {

// The base of every control-protocol answer ("response"): the result, the
// header with the encrypted client and server times, and the server
// parameters, together with what the engine learns about each attempt (the
// transport error, the response error, the validity, and the transaction
// name, endpoint and client request id of the attempt), all of which
// getTransactionResult turns into the transaction's result. Filled by the
// engine on the transaction's thread and read by the caller afterwards.
class ZelpResponse : public archiving::Entity {
public:
    // "responseheader": holds the payload of the answer's times.
    class Header : public archiving::Entity {
    public:
        Header(const std::string& namespacePrefix, std::shared_ptr<ZelpPayload> payload);

        std::shared_ptr<ZelpPayload> getPayload() const { return m_payload; }
        bool deserialize(archiving::InputArchive& archive) override;
        void serialize(archiving::OutputArchive& archive) const override;

    private:
        std::shared_ptr<ZelpPayload> m_payload;
    };

    ZelpResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setResult(std::shared_ptr<ZelpResult> result) { m_result = std::move(result); }
    std::shared_ptr<ZelpResult> getResult() const { return m_result; }

    // The context of the attempt; responses whose result carries encrypted
    // data pass it on (and call this first).
    virtual void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
        m_context = std::move(context);
    }
    std::shared_ptr<oxta::OxtaContext> getSecurityContext() const { return m_context; }

    void setTransactionInfo(const std::string& transactionName, const std::string& endpoint);
    void setClientRequestId(const std::string& clientRequestId) { m_clientRequestId = clientRequestId; }
    const std::string& getTransactionName() const { return m_transactionName; }
    const std::string& getEndpoint() const { return m_endpoint; }
    const std::string& getClientRequestId() const { return m_clientRequestId; }

    void setTransportError(const ZVErr& error) { m_transportError = error; }
    ZVErr getTransportError() const { return m_transportError; }
    // A failure makes the response invalid.
    void setResponseError(const ZVErr& error);
    ZVErr getResponseError() const { return m_responseError; }
    // The engine sets it once an answer has passed its checks.
    void setValid(bool valid = true) { m_valid = valid; }
    // A new attempt begins: nothing of an earlier answer (validity, response
    // error, status and the server's error) may speak for it.
    void beginAttempt();
    bool isValid() const { return m_valid; }

    bool resultSucceeded() const { return m_valid && m_result && m_result->isSuccess(); }
    std::shared_ptr<ZelpServerErrorEntity> getServerError() const;
    std::string getResultMethod() const;
    std::string getVersion() const { return getAttribute("version"); }
    uint32_t getClientTime() const { return m_clientTime; }
    uint32_t getServerTime() const { return m_serverTime; }
    const ZelpParameters& getParameters() const { return *m_parameters; }
    void applyParameters();

    // OK for a valid answer whose result succeeded, else the failure with
    // its records: the transport error, or the response error, or the
    // server's error, each with a ZelpError of the last attempt.
    ZVErr getTransactionResult() const;

    // Run by the engine once the transaction has succeeded; its result is
    // the transaction's. The base has nothing to do.
    virtual ZVErr complete() { return ZVErr(); }

    // Reads the result, the header's times and the parameters (required);
    // times that do not decode stay as they were.
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

protected:
    IZelpLib* getLibrary() const { return m_lib; }

private:
    ZVErr withRequestRecord(ZVErr error) const;

    std::shared_ptr<ZelpResult> m_result;
    ZVErr m_transportError;
    ZVErr m_responseError;
    std::string m_transactionName;
    std::string m_endpoint;
    std::string m_clientRequestId;
    bool m_valid = false;
    IZelpLib* const m_lib;
    std::shared_ptr<Header> m_header;
    std::shared_ptr<ZelpParameters> m_parameters;
    uint32_t m_clientTime = 0;
    uint32_t m_serverTime = 0;
    std::shared_ptr<oxta::OxtaContext> m_context;
};

// The answer of transactions that return nothing but their result.
class EmptyResponse : public ZelpResponse {
public:
    EmptyResponse(const std::string& namespacePrefix, IZelpLib* lib);
};

}  // namespace zelp
}  // namespace quorvex

#endif
