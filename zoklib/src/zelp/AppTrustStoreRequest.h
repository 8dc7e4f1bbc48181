#ifndef QUORVEX_ZELP_APPTRUSTSTOREREQUEST_H
#define QUORVEX_ZELP_APPTRUSTSTOREREQUEST_H

#include <memory>
#include <string>

#include "ZelpRequest.h"
#include "ZelpResponse.h"
#include "ZelpResult.h"

namespace quorvex {
namespace zelp {

class IZelp;
class AppTrustStoreResponse;

// "apptruststore": asks the service for the application trust store,
// telling it (by "currenthash") which one the device holds; the answer's
// new store replaces the stored one.
class AppTrustStoreRequest : public ZelpRequest {
public:
    AppTrustStoreRequest(IZelpLib* lib, const std::string& account);

    void serialize(archiving::OutputArchive& archive) const override;

    // Runs the transaction for the account with the random back-off;
    // response receives the answer (replacing what it held).
    static ZVErr send(std::shared_ptr<AppTrustStoreResponse>& response, IZelp& engine,
                      const std::string& account);

private:
    const std::shared_ptr<archiving::Entity> m_body;
};

// "result": on success also "apptruststore", the new store (may be empty).
class AppTrustStoreResult : public ZelpResult {
public:
    explicit AppTrustStoreResult(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    archiving::PrimitiveEntity<std::string> trustStore;
};

class AppTrustStoreResponse : public ZelpResponse {
public:
    AppTrustStoreResponse(const std::string& namespacePrefix, IZelpLib* lib);

    const std::string& getTrustStore() const { return m_result->trustStore.getValue(); }
    // Stores a new, non-empty trust store; an empty one keeps the stored
    // one. The store's failure to keep it is the result.
    ZVErr complete() override;

private:
    const std::shared_ptr<AppTrustStoreResult> m_result;
};

}  // namespace zelp
}  // namespace quorvex

#endif
