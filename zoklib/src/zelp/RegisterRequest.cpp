#include "RegisterRequest.h"

#include "ArchiveFactory.h"
#include "ICryptoFactory.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "KeyExchange.h"
#include "OxtaContext.h"
#include "ReadWriteLock.h"
#include "SystemData.h"

namespace quorvex {
namespace zelp {

namespace {

// The three inner bodies: the application and session ids, the proof of
// the form, and the client key; only ever written.
class RegisterForm : public archiving::Entity {
public:
    RegisterForm(const std::string& name, IZelpLib* lib, std::shared_ptr<ClientPublicKey> key)
        : Entity(zelpNamespacePrefix(), name), m_lib(lib), m_key(std::move(key)) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        if (m_lib) writeAppAndSessionIds(archive, *m_lib, getNamespace());
        writeProof(archive);
        if (m_key) archive.writeRecord(*m_key);
    }

protected:
    virtual void writeProof(archiving::OutputArchive& archive) const = 0;

private:
    IZelpLib* const m_lib;
    const std::shared_ptr<ClientPublicKey> m_key;
};

class EmailBody : public RegisterForm {
public:
    EmailBody(IZelpLib* lib, const std::string& email, const std::string& password,
              std::shared_ptr<ClientPublicKey> key)
        : RegisterForm("emailpasswordreg", lib, std::move(key)), m_email(email), m_password(password) {}

private:
    void writeProof(archiving::OutputArchive& archive) const override {
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "email", m_email));
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "password", m_password));
    }

    const std::string m_email;
    const std::string m_password;
};

class QuorvexIDBody : public RegisterForm {
public:
    QuorvexIDBody(IZelpLib* lib, const std::string& accountId, const std::string& secureAccountId,
                  std::shared_ptr<ClientPublicKey> key)
        : RegisterForm("quorvexidreg", lib, std::move(key)),
          m_id(getNamespace(), accountId, secureAccountId) {}

private:
    void writeProof(archiving::OutputArchive& archive) const override { archive.writeRecord(m_id); }

    const QuorvexID m_id;
};

class ESNMigrationBody : public RegisterForm {
public:
    ESNMigrationBody(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                     const std::vector<unsigned char>& ticket)
        : RegisterForm("esnmigration", lib, std::move(key)), m_ticket(ticket.begin(), ticket.end()) {}

private:
    // The stored ticket byte for byte, without its expiration.
    void writeProof(archiving::OutputArchive& archive) const override {
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(getNamespace(), "cticket", m_ticket));
    }

    const std::string m_ticket;
};

// The send procedure of every form: a new key pair, the request, and the
// transaction; the credentials are committed by the response, on success
// only.
template <typename Build>
ZVErr sendRegistration(std::shared_ptr<RegisterResponse>& response, IZelp& engine, const std::string& account,
                       Build build) {
    std::shared_ptr<oxta::DiffieHellmanWrapper> dh;
    std::shared_ptr<ClientPublicKey> key;
    IZelpLib* const lib = engine.getLibrary();
    if (!lib) return ZVErr(ZVErr_Uninitialized);
    const ZVErr built = KeyExchange::buildRequestKey(*lib, dh, key, zelpNamespacePrefix());
    if (!built.ok()) return built;
    const std::unique_ptr<RegisterRequest> request = build(key);
    response = std::make_shared<RegisterResponse>(zelpNamespacePrefix(), lib);
    response->setKeyExchange(dh);
    if (!account.empty()) response->setAccount(account);
    return engine.execute(*request, *response, -1);
}

}  // namespace

RegisterRequest::RegisterRequest(IZelpLib* lib, std::shared_ptr<archiving::Entity> inner)
    : RegisterRequest(lib, "register", std::move(inner)) {}

RegisterRequest::RegisterRequest(IZelpLib* lib, const std::string& transactionName,
                                 std::shared_ptr<archiving::Entity> inner)
    : ZelpRequest(lib, transactionName, std::string()),
      m_body(std::make_shared<EncryptedBody>(zelpNamespacePrefix(), transactionName, std::move(inner))) {}

void RegisterRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
    failWrite(m_body->writeError());
}

std::shared_ptr<oxta::OxtaContext> RegisterRequest::createSecurityContext() {
    const std::shared_ptr<crypto::ICryptoFactory> factory =
        getLibrary() ? getLibrary()->getCryptoFactory() : nullptr;
    // The device's own keys: the account may have no credentials yet.
    const std::shared_ptr<oxta::OxtaContext> context =
        factory ? std::make_shared<oxta::OxtaContext>(factory, std::string()) : nullptr;
    m_body->setSecurityContext(context);
    return context;
}

EmailRegisterRequest::EmailRegisterRequest(IZelpLib* lib, const std::string& email,
                                           const std::string& password, std::shared_ptr<ClientPublicKey> key)
    : RegisterRequest(lib, std::make_shared<EmailBody>(lib, email, password, std::move(key))) {}

ZVErr EmailRegisterRequest::send(std::shared_ptr<RegisterResponse>& response, IZelp& engine,
                                 const std::string& email, const std::string& password) {
    return sendRegistration(response, engine, std::string(), [&](std::shared_ptr<ClientPublicKey> key) {
        return std::make_unique<EmailRegisterRequest>(engine.getLibrary(), email, password, key);
    });
}

QuorvexIDRegisterRequest::QuorvexIDRegisterRequest(IZelpLib* lib, const std::string& accountId,
                                                   const std::string& secureAccountId,
                                                   std::shared_ptr<ClientPublicKey> key)
    : RegisterRequest(lib, std::make_shared<QuorvexIDBody>(lib, accountId, secureAccountId, std::move(key))) {
}

ZVErr QuorvexIDRegisterRequest::send(std::shared_ptr<RegisterResponse>& response, IZelp& engine,
                                     const std::string& accountId, const std::string& secureAccountId) {
    return sendRegistration(response, engine, std::string(), [&](std::shared_ptr<ClientPublicKey> key) {
        return std::make_unique<QuorvexIDRegisterRequest>(engine.getLibrary(), accountId, secureAccountId,
                                                          key);
    });
}

ZVErr QuorvexIDRegisterRequest::sendForAccount(std::shared_ptr<RegisterResponse>& response, IZelp& engine,
                                               const std::string& account) {
    const std::shared_ptr<config::SystemData> data =
        engine.getLibrary() ? engine.getLibrary()->getSystemData() : nullptr;
    if (!data) return ZVErr(ZVErr_Uninitialized);
    config::SystemData::TextPair id;
    {
        base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
        id = data->getQuorvexIdForAccount(account);
    }
    return sendRegistration(response, engine, account, [&](std::shared_ptr<ClientPublicKey> key) {
        return std::make_unique<QuorvexIDRegisterRequest>(engine.getLibrary(), id.first, id.second, key);
    });
}

ESNMigrationRequest::ESNMigrationRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key,
                                         const std::vector<unsigned char>& ticket)
    : RegisterRequest(lib, std::make_shared<ESNMigrationBody>(lib, std::move(key), ticket)) {}

ZVErr ESNMigrationRequest::send(std::shared_ptr<RegisterResponse>& response, IZelp& engine) {
    const std::shared_ptr<config::SystemData> data =
        engine.getLibrary() ? engine.getLibrary()->getSystemData() : nullptr;
    if (!data) return ZVErr(ZVErr_Uninitialized);
    std::vector<unsigned char> ticket;
    {
        base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
        ticket = data->getCTicket(std::string());
    }
    if (ticket.empty()) return ZVErr(ZVErr_ZELP_RegistrationRequired);
    return sendRegistration(response, engine, std::string(), [&](std::shared_ptr<ClientPublicKey> key) {
        return std::make_unique<ESNMigrationRequest>(engine.getLibrary(), key, ticket);
    });
}

RegisterResponseData::RegisterResponseData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "registerresponsedata"),
      ticket(namespacePrefix),
      identity(namespacePrefix),
      serverKey(namespacePrefix) {}

bool RegisterResponseData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(ticket) && archive.readRecord(identity) && archive.readRecord(serverKey);
}

void RegisterResponseData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(ticket);
    archive.writeRecord(identity);
    archive.writeRecord(serverKey);
}

RegisterResult::RegisterResult(const std::string& namespacePrefix)
    : EncryptedResult(namespacePrefix, "registrationdata") {}

RegisterResponse::RegisterResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_registration(std::make_shared<RegisterResult>(namespacePrefix)) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (data) m_account = data->getCurrentDeviceAccount();
    setResult(m_registration);
}

void RegisterResponse::setSecurityContext(std::shared_ptr<oxta::OxtaContext> context) {
    ZelpResponse::setSecurityContext(context);
    m_registration->setSecurityContext(context);
}

std::shared_ptr<CTicketEntity> RegisterResponse::getCTicket() const {
    return std::make_shared<CTicketEntity>(m_registration->data.ticket);
}

std::shared_ptr<QuorvexID> RegisterResponse::getQuorvexID() const {
    return std::make_shared<QuorvexID>(m_registration->data.identity);
}

std::shared_ptr<ServerPublicKey> RegisterResponse::getServerPublicKey() const {
    return std::make_shared<ServerPublicKey>(m_registration->data.serverKey);
}

ZVErr RegisterResponse::complete() {
    if (!resultSucceeded() || !m_dh || !getLibrary()) return ZVErr(ZVErr_Bad);
    return KeyExchange::completeFromResponse(*getLibrary(), m_registration->data.ticket,
                                             &m_registration->data.identity, m_registration->data.serverKey,
                                             m_dh, m_account, true);
}

}  // namespace zelp
}  // namespace quorvex
