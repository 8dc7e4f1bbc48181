#ifndef QUORVEX_ZELP_TRELKENTITIES_H
#define QUORVEX_ZELP_TRELKENTITIES_H

#include <cstdint>
#include <memory>
#include <string>

#include "Entity.h"

namespace quorvex {

namespace oxta {
class OxtaContext;
}

namespace zelp {

class ClientPublicKey;

// The messages of second-screen pairing and controller registration: what
// the TV forwards of a controller's request, and the service's answer,
// either a controller error or the grant. Request-side entities are only
// ever written; response-side ones are read and can be written back.
namespace names {
namespace trelk {
extern const std::string action;
extern const std::string controllererror;
extern const std::string controllererrorcode;
extern const std::string controllerrequest;
extern const std::string controllersharedsecret;
extern const std::string controlleruserid;
extern const std::string controlleruuid;
extern const std::string cticket;
extern const std::string grantdata;
extern const std::string grantdatahmac;
extern const std::string trelkpair;
extern const std::string trelkpairgrant;
extern const std::string trelkregisterdata;
extern const std::string registerdata;
extern const std::string registerdatahmac;
extern const std::string registrationdata;
extern const std::string nonce;
extern const std::string pairdata;
extern const std::string pairdatahmac;
extern const std::string pin;
extern const std::string sharedsecret;
extern const std::string targetsharedsecret;
extern const std::string targetuserid;
extern const std::string targetuuid;
extern const std::string userid;
}  // namespace trelk
}  // namespace names

// The grant values handed to the caller of a pairing.
struct TrelkGrantValues {
    std::string grantDataHmac;
    uint64_t nonce = 0;
    std::string controllerSharedSecret;
    std::string controllerUuid;
    std::string targetUuid;
    std::string controllerUserId;
    std::string targetUserId;
};

// The registration values handed to the caller of a controller registration.
struct TrelkRegistrationValues {
    uint64_t nonce = 0;
    std::string controllerSharedSecret;
    std::string userId;
};

// "pairdata": "nonce", "controlleruuid".
class TrelkPairData : public archiving::Entity {
public:
    TrelkPairData(const std::string& namespacePrefix, uint64_t nonce, const std::string& controllerUuid);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const uint64_t m_nonce;
    const std::string m_controllerUuid;
};

// "controllerrequest" of a pairing: "cticket", "pairdata", "pairdatahmac".
class ControllerRequest : public archiving::Entity {
public:
    ControllerRequest(const std::string& namespacePrefix, const std::string& cticket, uint64_t nonce,
                      const std::string& controllerUuid, const std::string& pairDataHmac);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const std::string m_cticket;
    const TrelkPairData m_pairData;
    const std::string m_pairDataHmac;
};

// "trelkpair": "targetuuid", "controllerrequest".
class TrelkPairBody : public archiving::Entity {
public:
    TrelkPairBody(const std::string& namespacePrefix, const std::string& targetUuid,
                  const std::string& cticket, uint64_t nonce, const std::string& controllerUuid,
                  const std::string& pairDataHmac);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const std::string m_targetUuid;
    const ControllerRequest m_request;
};

// "registerdata": "action" ("regpairrequest"), "nonce", "pin".
class TrelkRegisterData : public archiving::Entity {
public:
    TrelkRegisterData(const std::string& namespacePrefix, uint64_t nonce, const std::string& pin);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const uint64_t m_nonce;
    const std::string m_pin;
};

// "controllerrequest" of a registration: "cticket", "registerdata",
// "registerdatahmac".
class TrelkRegisterControllerRequest : public archiving::Entity {
public:
    TrelkRegisterControllerRequest(const std::string& namespacePrefix, const std::string& cticket,
                                   uint64_t nonce, const std::string& registerDataPin,
                                   const std::string& registerDataHmac);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const std::string m_cticket;
    const TrelkRegisterData m_data;
    const std::string m_registerDataHmac;
};

// "trelkregisterdata": the controller's request, the second "pin", and the
// client key when there is one.
class TrelkRegisterRequestBody : public archiving::Entity {
public:
    TrelkRegisterRequestBody(const std::string& namespacePrefix, const std::string& cticket, uint64_t nonce,
                             const std::string& registerDataPin, const std::string& pin,
                             const std::string& registerDataHmac, std::shared_ptr<ClientPublicKey> clientKey);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    const TrelkRegisterControllerRequest m_request;
    const std::string m_pin;
    const std::shared_ptr<ClientPublicKey> m_clientKey;
};

// "controllererror": "controllererrorcode".
class ControllerError : public archiving::Entity {
public:
    ControllerError(const std::string& namespacePrefix, uint64_t code);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<uint64_t> code;
};

// "targetsharedsecret": read from a payload decrypted with the request's
// context (reading fails without one); written as a plain "sharedsecret".
class TargetSharedSecret : public archiving::Entity {
public:
    explicit TargetSharedSecret(const std::string& namespacePrefix);
    void setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) { m_context = std::move(context); }
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;

    archiving::PrimitiveEntity<std::string> sharedSecret;

private:
    std::shared_ptr<oxta::OxtaContext> m_context;
};

// "grantdata": six values, each required.
class TrelkGrantData : public archiving::Entity {
public:
    explicit TrelkGrantData(const std::string& namespacePrefix);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;
    // All but the HMAC.
    void copyTo(TrelkGrantValues& values) const;

    archiving::PrimitiveEntity<uint64_t> nonce;
    archiving::PrimitiveEntity<std::string> controllerSharedSecret;
    archiving::PrimitiveEntity<std::string> controllerUuid;
    archiving::PrimitiveEntity<std::string> targetUuid;
    archiving::PrimitiveEntity<std::string> controllerUserId;
    archiving::PrimitiveEntity<std::string> targetUserId;
};

// "trelkpairgrant": a controller error, or the shared secret, the grant data
// and its HMAC. Until read it reports a controller error with every code bit
// set.
class TrelkPairGrant : public archiving::Entity {
public:
    explicit TrelkPairGrant(const std::string& namespacePrefix);
    void serialize(archiving::OutputArchive& archive) const override;
    // A "controllererror" child wins over any grant children.
    bool deserialize(archiving::InputArchive& archive) override;

    // False, leaving the record as it is, for a controller error.
    bool getGrantData(TrelkGrantValues& values) const;
    bool hasControllerError() const { return m_controllerError; }
    uint64_t getControllerErrorCode() const { return m_code; }

    TargetSharedSecret targetSharedSecret;
    TrelkGrantData grantData;
    archiving::PrimitiveEntity<std::string> grantDataHmac;

private:
    bool m_controllerError = true;
    uint64_t m_code = UINT64_MAX;
};

// "registrationdata": "action", "nonce", "controllersharedsecret", "userid".
class TrelkRegistrationData : public archiving::Entity {
public:
    explicit TrelkRegistrationData(const std::string& namespacePrefix);
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive& archive) override;
    // All but the action.
    void copyTo(TrelkRegistrationValues& values) const;

    archiving::PrimitiveEntity<std::string> action;
    archiving::PrimitiveEntity<uint64_t> nonce;
    archiving::PrimitiveEntity<std::string> controllerSharedSecret;
    archiving::PrimitiveEntity<std::string> userId;
};

}  // namespace zelp
}  // namespace quorvex

#endif
