#ifndef QUORVEX_ZELP_PROVISIONREQUEST_H
#define QUORVEX_ZELP_PROVISIONREQUEST_H

#include <memory>
#include <string>

#include "PublicKeyEntities.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"
#include "ZelpResult.h"

namespace quorvex {

namespace oxta {
class DiffieHellmanWrapper;
}

namespace zelp {

class IZelp;
class ProvisionResponse;

// Provisioning: before a device whose identity is a certificate, an ECC link
// or an NP ticket registers, it agrees fresh message keys with the service in
// one Diffie-Hellman exchange: the request carries the device's public key
// ("rc") and goes out under the device's own identity, the answer carries
// the service's ("rs"). The three transactions differ only in their names.
//
// The service's key is trusted on the strength of the connection alone (the
// answer to an identity of this kind is not signed), so provisioning runs
// only over https, where every peer is verified; it is refused before
// anything else happens for any other control URL.
//
// Nothing of the account changes until the exchange has succeeded and the
// keys are derived: then, under the account lock, the current account's
// former credentials (client ticket, identity, stored keys, M ticket) are
// deleted in one secure-store transaction and the new keys are what the
// next request (the registration) is made with. On any failure the account
// keeps its ticket and keys. Two runs never overlap.
class ProvisionRequest : public ZelpRequest {
public:
    // groupName: "provisiondata" or "ecclinkprovisiondata".
    ProvisionRequest(IZelpLib* lib, const std::string& transactionName, const std::string& groupName,
                     std::shared_ptr<ClientPublicKey> key);

    void serialize(archiving::OutputArchive& archive) const override;
    // A context for no account: the device's own identity, whatever the
    // current account still holds.
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;

protected:
    // The send procedure of the three forms. response receives the answer
    // whenever the transaction was attempted.
    template <typename Request>
    static ZVErr run(std::shared_ptr<ProvisionResponse>& response, IZelp& engine);

private:
    const std::shared_ptr<archiving::Entity> m_body;
};

// "x509provision", for a certificate identity (type 2).
class X509ProvisionRequest : public ProvisionRequest {
public:
    static constexpr const char kTransactionName[] = "x509provision";

    X509ProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key);
    static ZVErr send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine);
};

// "ecclinkprovision", for an ECC-link identity (type 3).
class ECCLinkProvisionRequest : public ProvisionRequest {
public:
    static constexpr const char kTransactionName[] = "ecclinkprovision";

    ECCLinkProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key);
    static ZVErr send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine);
};

// "npticketprovision", for an NP-ticket identity (type 4).
class NPTicketProvisionRequest : public ProvisionRequest {
public:
    static constexpr const char kTransactionName[] = "npticketprovision";

    NPTicketProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key);
    static ZVErr send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine);
};

// "result": on success also "provisionresponsedata" with the service's key.
class ProvisionResult : public ZelpResult {
public:
    // "provisionresponsedata": the "rs" child alone.
    class ProvisionData : public archiving::Entity {
    public:
        explicit ProvisionData(const std::string& namespacePrefix);

        bool deserialize(archiving::InputArchive& archive) override;
        void serialize(archiving::OutputArchive& archive) const override;

        const std::shared_ptr<ServerPublicKey> serverKey;
    };

    explicit ProvisionResult(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    ProvisionData data;
};

// The answer of a provisioning. Its completion derives the keys from the
// service's key and then replaces the current account's credentials with
// them (see ProvisionRequest).
class ProvisionResponse : public ZelpResponse {
public:
    ProvisionResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setKeyExchange(std::shared_ptr<oxta::DiffieHellmanWrapper> dh) { m_dh = std::move(dh); }
    std::shared_ptr<ServerPublicKey> getServerPublicKey() const { return m_result->data.serverKey; }

    // ZVErr_Bad without a successful result or a key exchange, or when no
    // keys could be derived; ZVErr_Crypto_DHBadKey for an "rs" that does not
    // decode. Nothing changes then.
    ZVErr complete() override;

private:
    std::shared_ptr<oxta::DiffieHellmanWrapper> m_dh;
    const std::shared_ptr<ProvisionResult> m_result;
};

}  // namespace zelp
}  // namespace quorvex

#endif
