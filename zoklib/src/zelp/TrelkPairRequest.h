#ifndef QUORVEX_ZELP_TRELKPAIRREQUEST_H
#define QUORVEX_ZELP_TRELKPAIRREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "TrelkEntities.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"
#include "ZelpResult.h"

namespace quorvex {
namespace zelp {

class IZelp;
class TrelkPairResponse;

// "trelkpair": the TV forwards a controller's pairing request, unchanged,
// for the current device account; the service answers a controller error
// or the grant, whose target shared secret arrives encrypted for this TV.
class TrelkPairRequest : public ZelpRequest {
public:
    TrelkPairRequest(IZelpLib* lib, const std::string& targetUuid, const std::string& controllerTicket,
                     uint64_t nonce, const std::string& controllerUuid, const std::string& pairDataHmac);

    void serialize(archiving::OutputArchive& archive) const override;

    // Runs the transaction on the engine with the random back-off; response
    // receives the answer (replacing what it held).
    ZVErr execute(std::shared_ptr<TrelkPairResponse>& response, IZelp& engine);

private:
    const TrelkPairBody m_body;
};

// "result" of a pairing: the grant only when the status reports success.
class TrelkPairResult : public ZelpResult {
public:
    explicit TrelkPairResult(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    TrelkPairGrant grant;
};

class TrelkPairResponse : public ZelpResponse {
public:
    TrelkPairResponse(const std::string& namespacePrefix, IZelpLib* lib);

    // The grant's shared secret is decrypted with the request's context.
    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;

    // True, with the code, for a controller error (and until a grant has
    // been read: every code bit set).
    bool getControllerError(uint64_t& code) const;
    // Empty when none was read.
    std::string getTargetSharedSecret() const;
    // False for a controller error; else the seven grant values.
    bool getGrantData(TrelkGrantValues& values) const;

private:
    const std::shared_ptr<TrelkPairResult> m_pair;
};

// The HMAC, by the context's signer, of "controlleruuid=<uuid>&nonce=<nonce>"
// with the uuid percent-encoded and the nonce in signed decimal; empty when
// signing fails.
std::string computePairDataHmac(const std::shared_ptr<oxta::OxtaContext>& context,
                                const std::string& controllerUuid, int64_t nonce);
// Whether the record's grant-data HMAC is the context's signature of its
// other six values (compared in constant time).
bool verifyGrantDataHmac(const TrelkGrantValues& values, const std::shared_ptr<oxta::OxtaContext>& context);

}  // namespace zelp
}  // namespace quorvex

#endif
