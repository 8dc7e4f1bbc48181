#ifndef QUORVEX_ZELP_TRELKREGISTERREQUEST_H
#define QUORVEX_ZELP_TRELKREGISTERREQUEST_H

#include <cstdint>
#include <memory>
#include <string>

#include "PublicKeyEntities.h"
#include "QuorvexID.h"
#include "RegisterRequest.h"
#include "TicketEntity.h"
#include "TrelkEntities.h"
#include "ZelpResponse.h"

namespace quorvex {

namespace oxta {
class DiffieHellmanWrapper;
}

namespace zelp {

class IZelp;
class TrelkRegisterResponse;

// "trelkregister": a second-screen controller that holds a client ticket
// has the TV registered to its account. The controller's request and the
// TV's client key go encrypted with the device's own keys, like a
// registration's body.
class TrelkRegisterRequest : public RegisterRequest {
public:
    TrelkRegisterRequest(IZelpLib* lib, const std::string& controllerTicket, uint64_t nonce,
                         const std::string& controllerPin, const std::string& secondPin,
                         const std::string& registerDataHmac, std::shared_ptr<ClientPublicKey> key);

    // A new key pair, then the transaction with the random back-off;
    // response receives the answer (replacing what it held). The TV's
    // credentials change only when the answer carries a registration: a
    // controller error or any failure leaves them as they were.
    static ZVErr send(std::shared_ptr<TrelkRegisterResponse>& response, IZelp& engine,
                      const std::string& controllerTicket, uint64_t nonce, const std::string& controllerPin,
                      const std::string& secondPin, const std::string& registerDataHmac);
};

// "result" of a controller registration: on success "trelkregister" holding
// either "controllererror" or a payload (decrypted with the attempt's
// context) of "trelkregisterdata".
class TrelkRegisterResult : public ZelpResult {
public:
    // "trelkregisterdata": the TV's credentials and what the controller
    // receives, each required.
    class Data : public archiving::Entity {
    public:
        explicit Data(const std::string& namespacePrefix);

        bool deserialize(archiving::InputArchive& archive) override;
        void serialize(archiving::OutputArchive& archive) const override;

        CTicketEntity ticket;
        QuorvexID identity;
        ServerPublicKey serverKey;
        archiving::PrimitiveEntity<std::string> targetSharedSecret;
        TrelkRegistrationData registrationData;
        archiving::PrimitiveEntity<std::string> registrationDataHmac;
    };

    // "trelkregister": a controller error, or the payload of the data. A
    // controller error wins over a payload; until read it reports one with
    // every code bit set.
    class TrelkRegister : public archiving::Entity {
    public:
        explicit TrelkRegister(const std::string& namespacePrefix);

        void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
            m_context = std::move(context);
        }
        bool deserialize(archiving::InputArchive& archive) override;
        // The data in clear, or the controller error.
        void serialize(archiving::OutputArchive& archive) const override;

        bool hasControllerError() const { return m_controllerError; }
        uint64_t getControllerErrorCode() const { return m_code; }

        Data data;

    private:
        std::shared_ptr<oxta::OxtaContext> m_context;
        bool m_controllerError = true;
        uint64_t m_code = UINT64_MAX;
    };

    explicit TrelkRegisterResult(const std::string& namespacePrefix);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) { body.setSecurityContext(context); }
    // "trelkregister" only when the status reports success.
    bool deserialize(archiving::InputArchive& archive) override;
    void serialize(archiving::OutputArchive& archive) const override;

    TrelkRegister body;
};

// The answer of a controller registration. Its completion commits the TV's
// new credentials, and only when the answer carries a registration.
class TrelkRegisterResponse : public ZelpResponse {
public:
    TrelkRegisterResponse(const std::string& namespacePrefix, IZelpLib* lib);

    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) override;
    void setKeyExchange(std::shared_ptr<oxta::DiffieHellmanWrapper> dh) { m_dh = std::move(dh); }

    // True, with the code, while the answer holds a controller error (and
    // until an answer has been read: every code bit set).
    bool getControllerError(uint64_t& code) const;
    std::string getTargetSharedSecret() const;
    std::shared_ptr<TrelkRegistrationData> getRegistrationData() const;
    std::string getGrantDataHmac() const;
    std::shared_ptr<CTicketEntity> getCTicket() const;
    std::shared_ptr<QuorvexID> getQuorvexID() const;
    std::shared_ptr<ServerPublicKey> getServerPublicKey() const;

    // ZVErr_Bad, storing nothing, unless the result succeeded without a
    // controller error and a key exchange is set.
    ZVErr complete() override;

private:
    std::shared_ptr<oxta::DiffieHellmanWrapper> m_dh;
    std::string m_account;
    const std::shared_ptr<TrelkRegisterResult> m_registration;
};

}  // namespace zelp
}  // namespace quorvex

#endif
