#ifndef QUORVEX_ZELP_DEVICEQUORVEXIDREQUEST_H
#define QUORVEX_ZELP_DEVICEQUORVEXIDREQUEST_H

#include <memory>
#include <string>

#include "EncryptedBody.h"
#include "QuorvexID.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

class IZelp;
class DeviceQuorvexIDResponse;

// "devicequorvexid": asks the service for an identity pair bound to the
// device itself rather than to a registered account. The request has no
// body beyond one empty element and goes out under the device's own keys,
// whatever account is selected, so it needs no client ticket.
class DeviceQuorvexIDRequest : public ZelpRequest {
public:
    explicit DeviceQuorvexIDRequest(IZelpLib* lib);

    void serialize(archiving::OutputArchive& archive) const override;
    // A context for no account: the device's keys.
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;

    // Runs the transaction with the random back-off; response receives the
    // answer (replacing what it held). On success the pair is the system
    // data's ID cookie.
    static ZVErr send(std::shared_ptr<DeviceQuorvexIDResponse>& response, IZelp& engine);
};

// "devicequorvexiddata": the pair, read from the answer's payload.
class DeviceIDPayloadData : public archiving::Entity {
public:
    explicit DeviceIDPayloadData(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    const std::shared_ptr<QuorvexID> identity;
};

// "result": on success "devicequorvexid", whose payload, decrypted with the
// device's keys, holds the "devicequorvexiddata".
class DeviceQuorvexIDResult : public EncryptedResult<DeviceIDPayloadData> {
public:
    explicit DeviceQuorvexIDResult(const std::string& namespacePrefix);
};

class DeviceQuorvexIDResponse : public ZelpResponse {
public:
    DeviceQuorvexIDResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;
    std::shared_ptr<QuorvexID> getQuorvexID() const { return m_result->data.identity; }
    // Stores the pair as the ID cookie; the engine runs it only after a
    // transaction that succeeded, so the pair was read.
    ZVErr complete() override;

private:
    const std::shared_ptr<DeviceQuorvexIDResult> m_result;
};

}  // namespace zelp
}  // namespace quorvex

#endif
