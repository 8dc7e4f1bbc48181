#include "TrelkEntities.h"

#include "EncryptedBody.h"
#include "PublicKeyEntities.h"

namespace quorvex {
namespace zelp {

namespace names {
namespace trelk {
const std::string action = "action";
const std::string controllererror = "controllererror";
const std::string controllererrorcode = "controllererrorcode";
const std::string controllerrequest = "controllerrequest";
const std::string controllersharedsecret = "controllersharedsecret";
const std::string controlleruserid = "controlleruserid";
const std::string controlleruuid = "controlleruuid";
const std::string cticket = "cticket";
const std::string grantdata = "grantdata";
const std::string grantdatahmac = "grantdatahmac";
const std::string trelkpair = "trelkpair";
const std::string trelkpairgrant = "trelkpairgrant";
const std::string trelkregisterdata = "trelkregisterdata";
const std::string registerdata = "registerdata";
const std::string registerdatahmac = "registerdatahmac";
const std::string registrationdata = "registrationdata";
const std::string nonce = "nonce";
const std::string pairdata = "pairdata";
const std::string pairdatahmac = "pairdatahmac";
const std::string pin = "pin";
const std::string sharedsecret = "sharedsecret";
const std::string targetsharedsecret = "targetsharedsecret";
const std::string targetuserid = "targetuserid";
const std::string targetuuid = "targetuuid";
const std::string userid = "userid";
}  // namespace trelk
}  // namespace names

namespace {

namespace n = names::trelk;

void writeText(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
               const std::string& value) {
    archive.writeRecord(archiving::PrimitiveEntity<std::string>(prefix, name, value));
}

void writeNumber(archiving::OutputArchive& archive, const std::string& prefix, const std::string& name,
                 uint64_t value) {
    archive.writeRecord(archiving::PrimitiveEntity<uint64_t>(prefix, name, value));
}

}  // namespace

TrelkPairData::TrelkPairData(const std::string& namespacePrefix, uint64_t nonce,
                             const std::string& controllerUuid)
    : Entity(namespacePrefix, n::pairdata), m_nonce(nonce), m_controllerUuid(controllerUuid) {}

void TrelkPairData::serialize(archiving::OutputArchive& archive) const {
    writeNumber(archive, getNamespace(), n::nonce, m_nonce);
    writeText(archive, getNamespace(), n::controlleruuid, m_controllerUuid);
}

ControllerRequest::ControllerRequest(const std::string& namespacePrefix, const std::string& cticket,
                                     uint64_t nonce, const std::string& controllerUuid,
                                     const std::string& pairDataHmac)
    : Entity(namespacePrefix, n::controllerrequest),
      m_cticket(cticket),
      m_pairData(namespacePrefix, nonce, controllerUuid),
      m_pairDataHmac(pairDataHmac) {}

void ControllerRequest::serialize(archiving::OutputArchive& archive) const {
    writeText(archive, getNamespace(), n::cticket, m_cticket);
    archive.writeRecord(m_pairData);
    writeText(archive, getNamespace(), n::pairdatahmac, m_pairDataHmac);
}

TrelkPairBody::TrelkPairBody(const std::string& namespacePrefix, const std::string& targetUuid,
                             const std::string& cticket, uint64_t nonce, const std::string& controllerUuid,
                             const std::string& pairDataHmac)
    : Entity(namespacePrefix, n::trelkpair),
      m_targetUuid(targetUuid),
      m_request(namespacePrefix, cticket, nonce, controllerUuid, pairDataHmac) {}

void TrelkPairBody::serialize(archiving::OutputArchive& archive) const {
    writeText(archive, getNamespace(), n::targetuuid, m_targetUuid);
    archive.writeRecord(m_request);
}

TrelkRegisterData::TrelkRegisterData(const std::string& namespacePrefix, uint64_t nonce,
                                     const std::string& pin)
    : Entity(namespacePrefix, n::registerdata), m_nonce(nonce), m_pin(pin) {}

void TrelkRegisterData::serialize(archiving::OutputArchive& archive) const {
    writeText(archive, getNamespace(), n::action, "regpairrequest");
    writeNumber(archive, getNamespace(), n::nonce, m_nonce);
    writeText(archive, getNamespace(), n::pin, m_pin);
}

TrelkRegisterControllerRequest::TrelkRegisterControllerRequest(const std::string& namespacePrefix,
                                                               const std::string& cticket, uint64_t nonce,
                                                               const std::string& registerDataPin,
                                                               const std::string& registerDataHmac)
    : Entity(namespacePrefix, n::controllerrequest),
      m_cticket(cticket),
      m_data(namespacePrefix, nonce, registerDataPin),
      m_registerDataHmac(registerDataHmac) {}

void TrelkRegisterControllerRequest::serialize(archiving::OutputArchive& archive) const {
    writeText(archive, getNamespace(), n::cticket, m_cticket);
    archive.writeRecord(m_data);
    writeText(archive, getNamespace(), n::registerdatahmac, m_registerDataHmac);
}

TrelkRegisterRequestBody::TrelkRegisterRequestBody(const std::string& namespacePrefix,
                                                   const std::string& cticket, uint64_t nonce,
                                                   const std::string& registerDataPin, const std::string& pin,
                                                   const std::string& registerDataHmac,
                                                   std::shared_ptr<ClientPublicKey> clientKey)
    : Entity(namespacePrefix, n::trelkregisterdata),
      m_request(namespacePrefix, cticket, nonce, registerDataPin, registerDataHmac),
      m_pin(pin),
      m_clientKey(std::move(clientKey)) {}

void TrelkRegisterRequestBody::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_request);
    writeText(archive, getNamespace(), n::pin, m_pin);
    if (m_clientKey) archive.writeRecord(*m_clientKey);
}

ControllerError::ControllerError(const std::string& namespacePrefix, uint64_t code)
    : Entity(namespacePrefix, n::controllererror), code(namespacePrefix, n::controllererrorcode, code) {}

void ControllerError::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(code);
}

bool ControllerError::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(code);
}

TargetSharedSecret::TargetSharedSecret(const std::string& namespacePrefix)
    : Entity(namespacePrefix, n::targetsharedsecret), sharedSecret(namespacePrefix, n::sharedsecret) {}

void TargetSharedSecret::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(sharedSecret);
}

bool TargetSharedSecret::deserialize(archiving::InputArchive& archive) {
    return EncryptedData(getNamespace(), n::targetsharedsecret, sharedSecret, m_context).deserialize(archive);
}

TrelkGrantData::TrelkGrantData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, n::grantdata),
      nonce(namespacePrefix, n::nonce),
      controllerSharedSecret(namespacePrefix, n::controllersharedsecret),
      controllerUuid(namespacePrefix, n::controlleruuid),
      targetUuid(namespacePrefix, n::targetuuid),
      controllerUserId(namespacePrefix, n::controlleruserid),
      targetUserId(namespacePrefix, n::targetuserid) {}

void TrelkGrantData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(nonce);
    archive.writeRecord(controllerSharedSecret);
    archive.writeRecord(controllerUuid);
    archive.writeRecord(targetUuid);
    archive.writeRecord(controllerUserId);
    archive.writeRecord(targetUserId);
}

bool TrelkGrantData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(nonce) && archive.readRecord(controllerSharedSecret) &&
           archive.readRecord(controllerUuid) && archive.readRecord(targetUuid) &&
           archive.readRecord(controllerUserId) && archive.readRecord(targetUserId);
}

void TrelkGrantData::copyTo(TrelkGrantValues& values) const {
    values.nonce = nonce.getValue();
    values.controllerSharedSecret = controllerSharedSecret.getValue();
    values.controllerUuid = controllerUuid.getValue();
    values.targetUuid = targetUuid.getValue();
    values.controllerUserId = controllerUserId.getValue();
    values.targetUserId = targetUserId.getValue();
}

TrelkPairGrant::TrelkPairGrant(const std::string& namespacePrefix)
    : Entity(namespacePrefix, n::trelkpairgrant),
      targetSharedSecret(namespacePrefix),
      grantData(namespacePrefix),
      grantDataHmac(namespacePrefix, n::grantdatahmac) {}

void TrelkPairGrant::serialize(archiving::OutputArchive& archive) const {
    if (m_controllerError) {
        archive.writeRecord(ControllerError(getNamespace(), m_code));
        return;
    }
    archive.writeRecord(targetSharedSecret);
    archive.writeRecord(grantData);
    archive.writeRecord(grantDataHmac);
}

bool TrelkPairGrant::deserialize(archiving::InputArchive& archive) {
    ControllerError error(getNamespace(), 0);
    if (archive.readRecord(error)) {
        m_controllerError = true;
        m_code = error.code.getValue();
        return true;
    }
    m_controllerError = false;
    return archive.readRecord(targetSharedSecret) && archive.readRecord(grantData) &&
           archive.readRecord(grantDataHmac);
}

bool TrelkPairGrant::getGrantData(TrelkGrantValues& values) const {
    if (m_controllerError) return false;
    grantData.copyTo(values);
    values.grantDataHmac = grantDataHmac.getValue();
    return true;
}

TrelkRegistrationData::TrelkRegistrationData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, n::registrationdata),
      action(namespacePrefix, n::action),
      nonce(namespacePrefix, n::nonce),
      controllerSharedSecret(namespacePrefix, n::controllersharedsecret),
      userId(namespacePrefix, n::userid) {}

void TrelkRegistrationData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(action);
    archive.writeRecord(nonce);
    archive.writeRecord(controllerSharedSecret);
    archive.writeRecord(userId);
}

bool TrelkRegistrationData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(action) && archive.readRecord(nonce) &&
           archive.readRecord(controllerSharedSecret) && archive.readRecord(userId);
}

void TrelkRegistrationData::copyTo(TrelkRegistrationValues& values) const {
    values.nonce = nonce.getValue();
    values.controllerSharedSecret = controllerSharedSecret.getValue();
    values.userId = userId.getValue();
}

}  // namespace zelp
}  // namespace quorvex
