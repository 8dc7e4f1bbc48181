#include "AuthRenewRequest.h"

#include "Base64.h"
#include "ISystem.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "KeyExchange.h"
#include "Log.h"
#include "QuorvexID.h"
#include "ReadWriteLock.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

const char kRenewal[] = "authenticationrenewal";

// The two inner bodies: the application and session ids, the account's
// identity (when there is one), the device's NP ticket ("npticketrenew"
// only, when the device holds a valid one) and the client key.
class RenewForm : public archiving::Entity {
public:
    RenewForm(const std::string& name, IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
              const std::string& account, bool npTicket)
        : Entity(zelpNamespacePrefix(), name),
          m_lib(lib),
          m_key(std::move(key)),
          m_account(account),
          m_npTicket(npTicket) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
        if (!data) return;
        writeAppAndSessionIds(archive, *m_lib, getNamespace());
        const config::SystemData::TextPair id =
            m_account.empty() ? data->getQuorvexId() : data->getQuorvexIdForAccount(m_account);
        if (!id.first.empty()) archive.writeRecord(QuorvexID(getNamespace(), id.first, id.second));
        if (m_npTicket) {
            const std::shared_ptr<device::NPTicket> ticket = data->getNPTicket();
            if (ticket && ticket->isValid()) {
                const std::vector<unsigned char> bytes = ticket->getTicket();
                const std::vector<unsigned char> text = base::Base64::encodeBytes(bytes);
                archive.writeRecord(archiving::PrimitiveEntity<std::string>(
                    getNamespace(), "npticket", std::string(text.begin(), text.end())));
            }
        }
        if (m_key) archive.writeRecord(*m_key);
    }

private:
    IZelpLib* const m_lib;
    const std::shared_ptr<ClientPublicKey> m_key;
    const std::string m_account;
    const bool m_npTicket;
};

// Both forms: the checks of the account, the request and the transaction.
template <typename Request>
ZVErr sendRenewal(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                  std::shared_ptr<oxta::DiffieHellmanWrapper> dh, std::shared_ptr<ClientPublicKey> key,
                  const std::string& account) {
    IZelpLib* const lib = engine.getLibrary();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (!data) return ZVErr(ZVErr_Uninitialized);
    if (account.empty()) {
        if (!data->isRegistered()) return ZVErr(ZVErr_ZELP_RegistrationRequired);
    } else {
        if (!data->hasCTicket(account)) return ZVErr(ZVErr_ZELP_RegistrationRequired);
        if (data->getQuorvexIdForAccount(account).first.empty()) {
            base::Log::warn(TRACE_ZELP,
                            "Attempt to authrenew with quorvexID without quorvexID for account %s",
                            account.c_str());
            return ZVErr(ZVErr_BadParameter);
        }
    }
    Request request(lib, std::move(key), account);
    response = std::make_shared<AuthRenewResponse>(zelpNamespacePrefix(), lib, std::move(dh));
    if (!account.empty()) response->setAccount(account);
    return engine.execute(request, *response, -1);
}

}  // namespace

AuthRenewRequest::AuthRenewRequest(IZelpLib* lib, std::shared_ptr<archiving::Entity> inner,
                                   const std::string& account)
    : ZelpRequest(lib, kRenewal, account),
      m_body(std::make_shared<EncryptedBody>(zelpNamespacePrefix(), kRenewal, std::move(inner))) {}

void AuthRenewRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
    failWrite(m_body->writeError());
}

std::shared_ptr<oxta::OxtaContext> AuthRenewRequest::createSecurityContext() {
    const std::shared_ptr<oxta::OxtaContext> context = ZelpRequest::createSecurityContext();
    m_body->setSecurityContext(context);
    return context;
}

ZVErr AuthRenewRequest::renew(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                              const std::string& account) {
    IZelpLib* const lib = engine.getLibrary();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (!data) return ZVErr(ZVErr_Uninitialized);
    std::string target;
    config::SystemData::TextPair id;
    {
        // Only to read: the exchange runs without the lock.
        base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
        target = account.empty() ? data->getCurrentDeviceAccount() : account;
        if (!target.empty() && !data->hasCTicket(target)) {
            base::Log::warn(TRACE_ZELP, "auth renew on account %s not registered", target.c_str());
            return ZVErr(ZVErr_ZELP_RegistrationRequired);
        }
        id = data->getQuorvexIdForAccount(target);
    }
    std::shared_ptr<oxta::DiffieHellmanWrapper> dh;
    std::shared_ptr<ClientPublicKey> key;
    const ZVErr built = KeyExchange::buildRequestKey(*lib, dh, key, zelpNamespacePrefix());
    if (!built.ok()) return built;

    const std::shared_ptr<device::ISystem> system = lib->getSystem();
    if (system && system->getAuthenticationType() == 4)
        return NPAuthRenewRequest::send(response, engine, dh, key, target);
    if (id.first.empty()) {
        base::Log::warn(TRACE_ZELP, "Attempt to authrenew with quorvexID without quorvexID for account %s",
                        target.c_str());
        return ZVErr(ZVErr_BadParameter);
    }
    return QuorvexIDAuthRenewRequest::send(response, engine, dh, key, target);
}

QuorvexIDAuthRenewRequest::QuorvexIDAuthRenewRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                                                     const std::string& account)
    : AuthRenewRequest(
          lib, std::make_shared<RenewForm>("quorvexidrenew", lib, std::move(key), account, false), account) {}

ZVErr QuorvexIDAuthRenewRequest::send(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                                      std::shared_ptr<oxta::DiffieHellmanWrapper> dh,
                                      std::shared_ptr<ClientPublicKey> key, const std::string& account) {
    return sendRenewal<QuorvexIDAuthRenewRequest>(response, engine, std::move(dh), std::move(key), account);
}

NPAuthRenewRequest::NPAuthRenewRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                                       const std::string& account)
    : AuthRenewRequest(lib, std::make_shared<RenewForm>("npticketrenew", lib, std::move(key), account, true),
                       account) {}

ZVErr NPAuthRenewRequest::send(std::shared_ptr<AuthRenewResponse>& response, IZelp& engine,
                               std::shared_ptr<oxta::DiffieHellmanWrapper> dh,
                               std::shared_ptr<ClientPublicKey> key, const std::string& account) {
    return sendRenewal<NPAuthRenewRequest>(response, engine, std::move(dh), std::move(key), account);
}

AuthRenewalData::AuthRenewalData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "authenticationrenewaldata"),
      ticket(namespacePrefix),
      serverKey(namespacePrefix) {}

bool AuthRenewalData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(ticket) && archive.readRecord(serverKey);
}

void AuthRenewalData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(ticket);
    archive.writeRecord(serverKey);
}

AuthRenewResult::AuthRenewResult(const std::string& namespacePrefix)
    : EncryptedResult(namespacePrefix, kRenewal) {}

AuthRenewResponse::AuthRenewResponse(const std::string& namespacePrefix, IZelpLib* lib,
                                     std::shared_ptr<oxta::DiffieHellmanWrapper> dh)
    : ZelpResponse(namespacePrefix, lib),
      m_dh(std::move(dh)),
      m_renewal(std::make_shared<AuthRenewResult>(namespacePrefix)) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (data) m_account = data->getCurrentDeviceAccount();
    setResult(m_renewal);
}

void AuthRenewResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_renewal->setSecurityContext(context);
}

std::shared_ptr<CTicketEntity> AuthRenewResponse::getCTicket() const {
    return std::make_shared<CTicketEntity>(m_renewal->data.ticket);
}

std::shared_ptr<ServerPublicKey> AuthRenewResponse::getServerPublicKey() const {
    return std::make_shared<ServerPublicKey>(m_renewal->data.serverKey);
}

ZVErr AuthRenewResponse::complete() {
    if (!resultSucceeded() || !m_dh || !getLibrary()) return ZVErr(ZVErr_Bad);
    return KeyExchange::completeFromResponse(*getLibrary(), m_renewal->data.ticket, nullptr,
                                             m_renewal->data.serverKey, m_dh, m_account, false);
}

}  // namespace zelp
}  // namespace quorvex
