#include "ZelpRegister.h"

#include "AuthRenewRequest.h"
#include "CheckerZelpHandler.h"
#include "DeviceAccounts.h"
#include "DeviceQuorvexIDRequest.h"
#include "ICryptoFactory.h"
#include "IPlaydataPersistor.h"
#include "ISystem.h"
#include "IZelpLib.h"
#include "PeriodicAuthRenew.h"
#include "PeriodicWorker.h"
#include "PingRequest.h"
#include "ProvisionRequest.h"
#include "ReadWriteLock.h"
#include "RegisterRequest.h"
#include "SecureStore.h"
#include "SystemData.h"
#include "TrelkRegisterRequest.h"
#include "Zelp.h"
#include "ZelpTracker.h"

namespace quorvex {
namespace zelp {

ZelpRegister::ZelpRegister(IZelpLib* lib) : m_lib(lib) {}

ZelpRegister::~ZelpRegister() {
    if (!m_renewal) return;
    if (const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr)
        data->removeListener(m_renewal);
}

void ZelpRegister::startPeriodicAuthRenew(const std::shared_ptr<util::PeriodicWorker>& worker) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (m_renewal && data) data->removeListener(m_renewal);
    m_renewal = std::make_shared<PeriodicAuthRenew>(m_lib);
    if (data) data->addListener(m_renewal);
    if (worker) worker->addAction(m_renewal);
}

bool ZelpRegister::isRegistered() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    return data && data->isRegistered();
}

ZVErr ZelpRegister::ping(IZelp& engine) {
    std::shared_ptr<ZelpResponse> response;
    return PingRequest::send(response, engine, std::string(), false);
}

ZVErr ZelpRegister::getDeviceTokens(IZelp& engine) {
    std::shared_ptr<DeviceQuorvexIDResponse> response;
    return DeviceQuorvexIDRequest::send(response, engine);
}

ZVErr ZelpRegister::provisionDevice(IZelp& engine) {
    const std::shared_ptr<device::ISystem> system = m_lib ? m_lib->getSystem() : nullptr;
    std::shared_ptr<ProvisionResponse> response;
    switch (system ? system->getAuthenticationType() : 0) {
        case 2:
            return X509ProvisionRequest::send(response, engine);
        case 3:
            return ECCLinkProvisionRequest::send(response, engine);
        case 4:
            return NPTicketProvisionRequest::send(response, engine);
        default:
            return ZVErr();
    }
}

ZVErr ZelpRegister::tokenActivate(const std::string& accountId, const std::string& secureAccountId,
                                  IZelp& engine) {
    const ZVErr provisioned = provisionDevice(engine);
    if (!provisioned.ok()) return provisioned;
    std::shared_ptr<RegisterResponse> response;
    return QuorvexIDRegisterRequest::send(response, engine, accountId, secureAccountId);
}

ZVErr ZelpRegister::emailActivate(const std::string& email, const std::string& password, IZelp& engine) {
    const ZVErr provisioned = provisionDevice(engine);
    if (!provisioned.ok()) return provisioned;
    std::shared_ptr<RegisterResponse> response;
    return EmailRegisterRequest::send(response, engine, email, password);
}

ZVErr ZelpRegister::esnMigration(IZelp& engine) {
    std::shared_ptr<RegisterResponse> response;
    return ESNMigrationRequest::send(response, engine);
}

ZVErr ZelpRegister::trelkActivate(std::shared_ptr<TrelkRegisterResponse>& response,
                                  const std::string& controllerTicket, int64_t nonce, const std::string& pin,
                                  const std::string& secondPin, const std::string& registerDataHmac,
                                  IZelp& engine) {
    const ZVErr provisioned = provisionDevice(engine);
    if (!provisioned.ok()) return provisioned;
    return TrelkRegisterRequest::send(response, engine, controllerTicket, static_cast<uint64_t>(nonce), pin,
                                      secondPin, registerDataHmac);
}

void ZelpRegister::deactivate() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return;
    const std::string account = data->getCurrentDeviceAccount();
    base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
    if (const std::shared_ptr<crypto::ICryptoFactory> factory = m_lib->getCryptoFactory()) {
        factory->clearTransientKeys();
        factory->clearAccountKeys(account);
    }
    data->setCTicket(std::vector<unsigned char>(), config::SystemData::TextPair(), 0, account);
    data->setMTicket(std::vector<unsigned char>(), 0);
    data->setStreamDownloadSpeed(std::string());
}

void ZelpRegister::factoryReset() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!data) return;
    const std::shared_ptr<ZelpTracker> tracker = m_lib->getTracker();
    // No transaction starts until the reset is done; running ones end first.
    std::unique_ptr<ZelpTracker::Block> block;
    if (tracker) block = std::make_unique<ZelpTracker::Block>(*tracker);
    base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Write);
    if (const std::shared_ptr<device::ISystem> system = m_lib->getSystem()) system->setRegistered(false);
    config::SecureStore::Transaction transaction(data->getSecureStore());
    data->getSecureStore()->clear();
    if (const std::shared_ptr<IPlaydataPersistor> persistor = m_lib->getPlaydataPersistor())
        persistor->clear();
    data->setCurrentDeviceAccount(std::string());
    if (const std::shared_ptr<config::DeviceAccounts> accounts = m_lib->getDeviceAccounts()) accounts->load();
}

ZVErr ZelpRegister::checkCredentials(DeactivateListener* listener) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    const std::shared_ptr<config::DeviceAccounts> accounts = m_lib ? m_lib->getDeviceAccounts() : nullptr;
    if (!data || !accounts) return ZVErr();
    for (const std::shared_ptr<config::AccountDetails>& details : accounts->getAccounts()) {
        const std::string account = details->key;
        bool registered;
        config::SystemData::TextPair id;
        {
            base::ScopedReadWriteLock lock(data->getAuthLock(), base::ReadWriteLock::Read);
            registered = data->hasCTicket(account);
            id = data->getQuorvexIdForAccount(account);
        }
        // A private engine per account: its handler turns a deletion into a
        // notice. The renewal and the registration take the account lock
        // only to read and to commit, never across the exchange.
        Zelp engine(std::make_shared<CheckerZelpHandler>(m_lib, listener, account), 0);
        if (registered) {
            std::shared_ptr<AuthRenewResponse> response;
            AuthRenewRequest::renew(response, engine, account);
        } else if (!id.first.empty()) {
            std::shared_ptr<RegisterResponse> response;
            QuorvexIDRegisterRequest::sendForAccount(response, engine, account);
        }
    }
    return ZVErr();
}

}  // namespace zelp
}  // namespace quorvex
