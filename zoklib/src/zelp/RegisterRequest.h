#ifndef QUORVEX_ZELP_REGISTERREQUEST_H
#define QUORVEX_ZELP_REGISTERREQUEST_H

#include <memory>
#include <string>
#include <vector>

#include "EncryptedBody.h"
#include "PublicKeyEntities.h"
#include "QuorvexID.h"
#include "TicketEntity.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {

namespace oxta {
class DiffieHellmanWrapper;
}

namespace zelp {

class IZelp;

// The registration transaction: proof of the user, and the device's half of
// a key exchange. Its context uses the device's own keys (no account), so it
// needs no client ticket.
class RegisterRequest : public ZelpRequest {
public:
    // The inner body goes encrypted into "register".
    RegisterRequest(IZelpLib* lib, std::shared_ptr<archiving::Entity> inner);

    void serialize(archiving::OutputArchive& archive) const override;
    std::shared_ptr<oxta::OxtaContext> createSecurityContext() override;

protected:
    // Another transaction of the same shape ("trelkregister").
    RegisterRequest(IZelpLib* lib, const std::string& transactionName,
                    std::shared_ptr<archiving::Entity> inner);

private:
    const std::shared_ptr<EncryptedBody> m_body;
};

class RegisterResponse;

// By e-mail address and password.
class EmailRegisterRequest : public RegisterRequest {
public:
    EmailRegisterRequest(IZelpLib* lib, const std::string& email, const std::string& password,
                         std::shared_ptr<ClientPublicKey> key);
    static ZVErr send(std::shared_ptr<RegisterResponse>& response, IZelp& engine, const std::string& email,
                      const std::string& password);
};

// By the account's identity pair.
class QuorvexIDRegisterRequest : public RegisterRequest {
public:
    QuorvexIDRegisterRequest(IZelpLib* lib, const std::string& accountId, const std::string& secureAccountId,
                             std::shared_ptr<ClientPublicKey> key);
    static ZVErr send(std::shared_ptr<RegisterResponse>& response, IZelp& engine,
                      const std::string& accountId, const std::string& secureAccountId);
    // Again for a stored device account, by the identity stored for it; the
    // answer's credentials go to that account.
    static ZVErr sendForAccount(std::shared_ptr<RegisterResponse>& response, IZelp& engine,
                                const std::string& account);
};

// By the client ticket that the current account holds.
class ESNMigrationRequest : public RegisterRequest {
public:
    ESNMigrationRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                        const std::vector<unsigned char>& ticket);
    // ZVErr_ZELP_RegistrationRequired, with nothing sent, when the current
    // account holds no client ticket.
    static ZVErr send(std::shared_ptr<RegisterResponse>& response, IZelp& engine);
};

// "registerresponsedata": the client ticket, the identity and the server's
// key of a registration, each required.
class RegisterResponseData : public archiving::Entity {
public:
    explicit RegisterResponseData(const std::string& namespacePrefix);

    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    CTicketEntity ticket;
    QuorvexID identity;
    ServerPublicKey serverKey;
};

// "result" of a registration: on success "registrationdata", whose payload
// holds the "registerresponsedata".
class RegisterResult : public EncryptedResult<RegisterResponseData> {
public:
    explicit RegisterResult(const std::string& namespacePrefix);
};

// The answer of a registration. Its completion commits the new credentials
// for its account (the current device account unless sendForAccount named
// another) once the transaction has succeeded.
class RegisterResponse : public ZelpResponse {
public:
    RegisterResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;
    void setKeyExchange(std::shared_ptr<oxta::DiffieHellmanWrapper> dh) { m_dh = std::move(dh); }
    void setAccount(const std::string& account) { m_account = account; }
    const std::string& getAccount() const { return m_account; }

    std::shared_ptr<CTicketEntity> getCTicket() const;
    std::shared_ptr<QuorvexID> getQuorvexID() const;
    std::shared_ptr<ServerPublicKey> getServerPublicKey() const;

    // ZVErr_Bad unless the result succeeded and a key exchange is set.
    ZVErr complete() override;

private:
    std::shared_ptr<oxta::DiffieHellmanWrapper> m_dh;
    std::string m_account;
    const std::shared_ptr<RegisterResult> m_registration;
};

}  // namespace zelp
}  // namespace quorvex

#endif
