#include "TrelkRegisterRequest.h"

#include "EncryptedBody.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "KeyExchange.h"
#include "Log.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace n = names::trelk;

TrelkRegisterRequest::TrelkRegisterRequest(IZelpLib* lib, const std::string& controllerTicket, uint64_t nonce,
                                           const std::string& controllerPin, const std::string& secondPin,
                                           const std::string& registerDataHmac,
                                           std::shared_ptr<ClientPublicKey> key)
    : RegisterRequest(lib, "trelkregister",
                      std::make_shared<TrelkRegisterRequestBody>(zelpNamespacePrefix(), controllerTicket,
                                                                 nonce, controllerPin, secondPin,
                                                                 registerDataHmac, std::move(key))) {}

ZVErr TrelkRegisterRequest::send(std::shared_ptr<TrelkRegisterResponse>& response, IZelp& engine,
                                 const std::string& controllerTicket, uint64_t nonce,
                                 const std::string& controllerPin, const std::string& secondPin,
                                 const std::string& registerDataHmac) {
    IZelpLib* const lib = engine.getLibrary();
    if (!lib) return ZVErr(ZVErr_Uninitialized);
    std::shared_ptr<oxta::DiffieHellmanWrapper> dh;
    std::shared_ptr<ClientPublicKey> key;
    const ZVErr built = KeyExchange::buildRequestKey(*lib, dh, key, zelpNamespacePrefix());
    if (!built.ok()) return built;
    TrelkRegisterRequest request(lib, controllerTicket, nonce, controllerPin, secondPin, registerDataHmac,
                                 key);
    response = std::make_shared<TrelkRegisterResponse>(zelpNamespacePrefix(), lib);
    response->setKeyExchange(dh);
    return engine.execute(request, *response, -1);
}

TrelkRegisterResult::Data::Data(const std::string& namespacePrefix)
    : Entity(namespacePrefix, n::trelkregisterdata),
      ticket(namespacePrefix),
      identity(namespacePrefix),
      serverKey(namespacePrefix),
      targetSharedSecret(namespacePrefix, n::targetsharedsecret),
      registrationData(namespacePrefix),
      registrationDataHmac(namespacePrefix, "registrationdatahmac") {}

bool TrelkRegisterResult::Data::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(ticket) && archive.readRecord(identity) && archive.readRecord(serverKey) &&
           archive.readRecord(targetSharedSecret) && archive.readRecord(registrationData) &&
           archive.readRecord(registrationDataHmac);
}

void TrelkRegisterResult::Data::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(ticket);
    archive.writeRecord(identity);
    archive.writeRecord(serverKey);
    archive.writeRecord(targetSharedSecret);
    archive.writeRecord(registrationData);
    archive.writeRecord(registrationDataHmac);
}

TrelkRegisterResult::TrelkRegister::TrelkRegister(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "trelkregister"), data(namespacePrefix) {}

bool TrelkRegisterResult::TrelkRegister::deserialize(archiving::InputArchive& archive) {
    ControllerError error(getNamespace(), 0);
    if (archive.readRecord(error)) {
        m_controllerError = true;
        m_code = error.code.getValue();
        return true;
    }
    if (!EncryptedData(getNamespace(), "trelkregister", data, m_context).deserialize(archive)) return false;
    m_controllerError = false;
    return true;
}

void TrelkRegisterResult::TrelkRegister::serialize(archiving::OutputArchive& archive) const {
    if (m_controllerError)
        archive.writeRecord(ControllerError(getNamespace(), m_code));
    else
        archive.writeRecord(data);
}

TrelkRegisterResult::TrelkRegisterResult(const std::string& namespacePrefix)
    : ZelpResult(namespacePrefix), body(namespacePrefix) {}

bool TrelkRegisterResult::deserialize(archiving::InputArchive& archive) {
    if (!ZelpResult::deserialize(archive)) return false;
    return !isSuccess() || archive.readRecord(body);
}

void TrelkRegisterResult::serialize(archiving::OutputArchive& archive) const {
    ZelpResult::serialize(archive);
    if (isSuccess()) archive.writeRecord(body);
}

TrelkRegisterResponse::TrelkRegisterResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib),
      m_registration(std::make_shared<TrelkRegisterResult>(namespacePrefix)) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (data) m_account = data->getCurrentDeviceAccount();
    setResult(m_registration);
}

void TrelkRegisterResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_registration->setSecurityContext(context);
}

bool TrelkRegisterResponse::getControllerError(uint64_t& code) const {
    if (!m_registration->body.hasControllerError()) return false;
    code = m_registration->body.getControllerErrorCode();
    return true;
}

std::string TrelkRegisterResponse::getTargetSharedSecret() const {
    return m_registration->body.data.targetSharedSecret.getValue();
}

std::shared_ptr<TrelkRegistrationData> TrelkRegisterResponse::getRegistrationData() const {
    return std::shared_ptr<TrelkRegistrationData>(m_registration,
                                                  &m_registration->body.data.registrationData);
}

std::string TrelkRegisterResponse::getGrantDataHmac() const {
    return m_registration->body.data.registrationDataHmac.getValue();
}

std::shared_ptr<CTicketEntity> TrelkRegisterResponse::getCTicket() const {
    return std::make_shared<CTicketEntity>(m_registration->body.data.ticket);
}

std::shared_ptr<QuorvexID> TrelkRegisterResponse::getQuorvexID() const {
    return std::make_shared<QuorvexID>(m_registration->body.data.identity);
}

std::shared_ptr<ServerPublicKey> TrelkRegisterResponse::getServerPublicKey() const {
    return std::make_shared<ServerPublicKey>(m_registration->body.data.serverKey);
}

ZVErr TrelkRegisterResponse::complete() {
    if (!resultSucceeded() || !m_dh || !getLibrary()) return ZVErr(ZVErr_Bad);
    if (m_registration->body.hasControllerError()) {
        base::Log::warn(TRACE_ZELP,
                        "Controller registration refused with controller error %llu; registration kept",
                        static_cast<unsigned long long>(m_registration->body.getControllerErrorCode()));
        return ZVErr(ZVErr_Bad);
    }
    return KeyExchange::completeFromResponse(*getLibrary(), m_registration->body.data.ticket,
                                             &m_registration->body.data.identity,
                                             m_registration->body.data.serverKey, m_dh, m_account, true);
}

}  // namespace zelp
}  // namespace quorvex
