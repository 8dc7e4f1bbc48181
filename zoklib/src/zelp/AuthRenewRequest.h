#ifndef QUORVEX_ZELP_AUTHRENEWREQUEST_H
#define QUORVEX_ZELP_AUTHRENEWREQUEST_H

#include <memory>
#include <string>

#include "EncryptedBody.h"
#include "PublicKeyEntities.h"
#include "TicketEntity.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {

namespace oxta {
class DiffieHellmanWrapper;
}

namespace zelp {

class IZelp;
class AuthRenewResponse;

// "authenticationrenewal": replaces a registered account's client ticket,
// and with it its keys, without registering again. The body proves the
// account by its identity pair (QuorvexIDAuthRenewRequest) or by the
// device's NP ticket (NPAuthRenewRequest), with a fresh client key; it
// travels encrypted. Needs the account's client ticket.
class AuthRenewRequest : public ZelpRequest {
public:
    AuthRenewRequest(IZelpLib* lib, std::shared_ptr<archiving::Entity> inner, const std::string& account);

    void serialize(archiving::OutputArchive& archive) const override;
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;
    bool requiresRegistration() const override { return true; }

    // Renews the account (the current one for the empty key) in the form
    // that the device's authentication type calls for. The account lock is
    // taken only to read the account's state: the exchange runs without it
    // and the answer's credentials are committed together. response receives
    // the answer. ZVErr_ZELP_RegistrationRequired for an account without a
    // client ticket, ZVErr_BadParameter for one without a stored identity
    // (identity form), else the transaction's result.
    static ZVErr renew(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                       const std::string& account);

private:
    const std::shared_ptr<EncryptedBody> m_body;
};

class QuorvexIDAuthRenewRequest : public AuthRenewRequest {
public:
    QuorvexIDAuthRenewRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                              const std::string& account);
    static ZVErr send(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                      std::shared_ptr<oxta::DiffieHellmanWrapper> dh, std::shared_ptr<ClientPublicKey> key,
                      const std::string& account);
};

class NPAuthRenewRequest : public AuthRenewRequest {
public:
    NPAuthRenewRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key, const std::string& account);
    static ZVErr send(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                      std::shared_ptr<oxta::DiffieHellmanWrapper> dh, std::shared_ptr<ClientPublicKey> key,
                      const std::string& account);
};

// "authenticationrenewaldata": the new client ticket and the server's key,
// both required.
class AuthRenewalData : public archiving::Entity {
public:
    explicit AuthRenewalData(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    CTicketEntity ticket;
    ServerPublicKey serverKey;
};

// "result" of a renewal: on success "authenticationrenewal", whose payload
// holds the "authenticationrenewaldata".
class AuthRenewResult : public EncryptedResult<AuthRenewalData> {
public:
    explicit AuthRenewResult(const std::string& namespacePrefix);
};

// The answer of a renewal; its completion commits the new ticket and keys
// for its account (the current one unless the renewal named another). The
// account's identity and cookie pair stay.
class AuthRenewResponse : public ZelpResponse {
public:
    AuthRenewResponse(const std::string& namespacePrefix, IZelpLib* lib,
                      std::shared_ptr<oxta::DiffieHellmanWrapper> dh);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;
    void setAccount(const std::string& account) { m_account = account; }
    const std::string& getAccount() const { return m_account; }
    std::shared_ptr<CTicketEntity> getCTicket() const;
    std::shared_ptr<ServerPublicKey> getServerPublicKey() const;

    // ZVErr_Bad unless the result succeeded and a key exchange is set.
    ZVErr complete() override;

private:
    std::shared_ptr<oxta::DiffieHellmanWrapper> m_dh;
    std::string m_account;
    const std::shared_ptr<AuthRenewResult> m_renewal;
};

}  // namespace zelp
}  // namespace quorvex

#endif
