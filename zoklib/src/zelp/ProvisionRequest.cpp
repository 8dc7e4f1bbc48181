#include "ProvisionRequest.h"

#include <vector>

#include "Credentials.h"
#include "DHPubKey.h"
#include "ICryptoFactory.h"
#include "IZelp.h"
#include "IZelpLib.h"
#include "KeyExchange.h"
#include "Log.h"
#include "Mutex.h"
#include "OxtaContext.h"
#include "ReadWriteLock.h"
#include "SystemData.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

// Held across a whole run, so that two never overlap; the account lock is
// taken only where credentials change.
base::Mutex& provisioningMutex() {
    static base::Mutex mutex(MutexRank_Unranked, "ZelpProvisioning");
    return mutex;
}

// The group element with the device's key; only ever written.
class ProvisionGroupData : public archiving::Entity {
public:
    ProvisionGroupData(const std::string& name, std::shared_ptr<ClientPublicKey> key)
        : Entity(zelpNamespacePrefix(), name), m_key(std::move(key)) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        if (m_key) archive.writeRecord(*m_key);
    }

private:
    const std::shared_ptr<ClientPublicKey> m_key;
};

// The body, named like the transaction; only ever written.
class ProvisionBody : public archiving::Entity {
public:
    ProvisionBody(const std::string& name, const std::string& groupName, std::shared_ptr<ClientPublicKey> key)
        : Entity(zelpNamespacePrefix(), name), m_group(groupName, std::move(key)) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override { archive.writeRecord(m_group); }

private:
    const ProvisionGroupData m_group;
};

bool isHttps(const std::string& url) {
    return url.compare(0, 8, "https://") == 0;
}

}  // namespace

ProvisionRequest::ProvisionRequest(IZelpLib* lib, const std::string& transactionName,
                                   const std::string& groupName, std::shared_ptr<ClientPublicKey> key)
    : ZelpRequest(lib, transactionName, std::string()),
      m_body(std::make_shared<ProvisionBody>(transactionName, groupName, std::move(key))) {}

void ProvisionRequest::serialize(archiving::OutputArchive& archive) const {
    ZelpRequest::serialize(archive);
    archive.writeRecord(*m_body);
}

std::shared_ptr<oxta::OxtaContext> ProvisionRequest::createSecurityContext() {
    const std::shared_ptr<crypto::ICryptoFactory> factory =
        getLibrary() ? getLibrary()->getCryptoFactory() : nullptr;
    return factory ? std::make_shared<oxta::OxtaContext>(factory, std::string()) : nullptr;
}

template <typename Request>
ZVErr ProvisionRequest::run(std::shared_ptr<ProvisionResponse>& response, IZelp& engine) {
    IZelpLib* const lib = engine.getLibrary();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib ? lib->getCryptoFactory() : nullptr;
    if (!data || !factory) return ZVErr(ZVErr_Uninitialized);
    base::ScopedMutex serial(provisioningMutex());
    if (!isHttps(data->getZelpUrl())) {
        base::Log::error(TRACE_ZELP, "Refusing %s: the service's key is trusted only over https",
                         Request::kTransactionName);
        return ZVErr(ZVErr_NotAllowed);
    }
    std::shared_ptr<oxta::DiffieHellmanWrapper> dh;
    std::shared_ptr<ClientPublicKey> key;
    const ZVErr built = KeyExchange::buildRequestKey(*lib, dh, key, zelpNamespacePrefix());
    if (!built.ok()) return built;
    // Keys of an earlier run that no registration used: this run replaces
    // them, and its request must go out under the device's identity.
    factory->clearTransientKeys();
    Request request(lib, key);
    response = std::make_shared<ProvisionResponse>(zelpNamespacePrefix(), lib);
    response->setKeyExchange(dh);
    return engine.execute(request, *response, -1);
}

X509ProvisionRequest::X509ProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key)
    : ProvisionRequest(lib, kTransactionName, "provisiondata", std::move(key)) {}

ZVErr X509ProvisionRequest::send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine) {
    return run<X509ProvisionRequest>(response, engine);
}

ECCLinkProvisionRequest::ECCLinkProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key)
    : ProvisionRequest(lib, kTransactionName, "ecclinkprovisiondata", std::move(key)) {}

ZVErr ECCLinkProvisionRequest::send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine) {
    return run<ECCLinkProvisionRequest>(response, engine);
}

NPTicketProvisionRequest::NPTicketProvisionRequest(IZelpLib* lib, std::shared_ptr<ClientPublicKey> key)
    : ProvisionRequest(lib, kTransactionName, "provisiondata", std::move(key)) {}

ZVErr NPTicketProvisionRequest::send(std::shared_ptr<ProvisionResponse>& response, IZelp& engine) {
    return run<NPTicketProvisionRequest>(response, engine);
}

ProvisionResult::ProvisionData::ProvisionData(const std::string& namespacePrefix)
    : Entity(namespacePrefix, "provisionresponsedata"),
      serverKey(std::make_shared<ServerPublicKey>(namespacePrefix)) {}

bool ProvisionResult::ProvisionData::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(*serverKey);
}

void ProvisionResult::ProvisionData::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(*serverKey);
}

ProvisionResult::ProvisionResult(const std::string& namespacePrefix)
    : ZelpResult(namespacePrefix), data(namespacePrefix) {}

bool ProvisionResult::deserialize(archiving::InputArchive& archive) {
    if (!ZelpResult::deserialize(archive)) return false;
    return !isSuccess() || archive.readRecord(data);
}

void ProvisionResult::serialize(archiving::OutputArchive& archive) const {
    ZelpResult::serialize(archive);
    if (isSuccess()) archive.writeRecord(data);
}

ProvisionResponse::ProvisionResponse(const std::string& namespacePrefix, IZelpLib* lib)
    : ZelpResponse(namespacePrefix, lib), m_result(std::make_shared<ProvisionResult>(namespacePrefix)) {
    setResult(m_result);
}

ZVErr ProvisionResponse::complete() {
    IZelpLib* const lib = getLibrary();
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    const std::shared_ptr<crypto::ICryptoFactory> factory = lib ? lib->getCryptoFactory() : nullptr;
    if (!resultSucceeded() || !m_dh || !data || !factory) return ZVErr(ZVErr_Bad);
    std::vector<unsigned char> keyText;
    m_result->data.serverKey->getBytes(keyText);
    std::vector<unsigned char> serverValue;
    const ZVErr decoded = oxta::decodeDHPublicKey(serverValue, keyText);
    if (!decoded.ok()) {
        base::Log::error(TRACE_ZELP, "Provisioning: the service's key does not decode; credentials stay");
        return decoded;
    }
    base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
    const std::string account = data->getCurrentDeviceAccount();
    // The new keys first: without them the former credentials stay.
    if (!factory->setTransientKeys(account, m_dh->dh(), serverValue)) {
        base::Log::error(TRACE_ZELP,
                         "Provisioning: no keys from the exchange; credentials of account %s stay",
                         account.c_str());
        return ZVErr(ZVErr_Bad);
    }
    clearCredentials(*lib, false, account);
    return ZVErr();
}

}  // namespace zelp
}  // namespace quorvex
