#ifndef QUORVEX_TEST_STOREOWNERSTANDIN_H
#define QUORVEX_TEST_STOREOWNERSTANDIN_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceAccounts.h"
#include "StoreOwner.h"
#include "SystemData.h"

namespace quorvex {
namespace test {

// A device system that counts and keeps the secure-store copies and the
// playback status notices it is handed, passing every call on to the
// system it wraps.
class RecordingSystem : public device::ISystem {
public:
    explicit RecordingSystem(std::shared_ptr<device::ISystem> inner) : m_inner(std::move(inner)) {}

    ZVErr storeEncrypted(const StoreMap& map) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_stores;
            m_last = map;
        }
        return m_inner->storeEncrypted(map);
    }
    int stores() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stores;
    }
    StoreMap lastStored() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

    void notifyPlaybackState(int32_t state, int64_t time) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_playbackStates.push_back(state);
        }
        m_inner->notifyPlaybackState(state, time);
    }
    // The playback statuses in the order they came.
    std::vector<int32_t> playbackStates() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_playbackStates;
    }
    void clearPlaybackStates() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_playbackStates.clear();
    }

    StoreMap loadEncrypted() override { return m_inner->loadEncrypted(); }
    void init(const std::shared_ptr<EventDispatcher>& dispatcher) override { m_inner->init(dispatcher); }
    void shutdown() override { m_inner->shutdown(); }
    int32_t getThreadPriority(int32_t index) override { return m_inner->getThreadPriority(index); }
    void reseedSslEntropy() override { m_inner->reseedSslEntropy(); }
    void setRegistered(bool registered) override { m_inner->setRegistered(registered); }
    void flush() override { m_inner->flush(); }
    std::string getEsn() override { return m_inner->getEsn(); }
    bool getDeviceModel(std::string& model) override { return m_inner->getDeviceModel(model); }
    std::string getLanguage() override { return m_inner->getLanguage(); }
    Capability getCapability() override { return m_inner->getCapability(); }
    int32_t getCertificationVersion() override { return m_inner->getCertificationVersion(); }
    std::string getDeviceType() override { return m_inner->getDeviceType(); }
    std::string getSoftwareVersion() override { return m_inner->getSoftwareVersion(); }
    int32_t getAuthenticationType() override { return m_inner->getAuthenticationType(); }
    std::shared_ptr<device::NPTicket> getNPTicket() override { return m_inner->getNPTicket(); }
    std::shared_ptr<device::NPTicket> getNewNPTicket(int32_t renewalData) override {
        return m_inner->getNewNPTicket(renewalData);
    }
    void resetNPTicket() override { m_inner->resetNPTicket(); }
    uint32_t getRandomValue() override { return m_inner->getRandomValue(); }
    int32_t getIpConnectivityMode() override { return m_inner->getIpConnectivityMode(); }
    int64_t getSecureStoreCapacity() override { return m_inner->getSecureStoreCapacity(); }
    std::vector<NetworkInterface> getNetworkInterfaces() override { return m_inner->getNetworkInterfaces(); }
    std::vector<std::string> getDnsServers() override { return m_inner->getDnsServers(); }

private:
    const std::shared_ptr<device::ISystem> m_inner;
    std::mutex m_mutex;
    int m_stores = 0;
    StoreMap m_last;
    std::vector<int32_t> m_playbackStates;
};

// Stands in for the core library as the owner of the stores: it holds a
// device system (the Linux one, or a test's subclass of it) and builds the
// system data, and with it both stores, and the device accounts as the core
// library does. The crypto factory and the manifest cache are whatever the
// test sets (none at first). Header only, for the tests of every folder that
// use the stores.
class StoreOwnerStandIn : public config::StoreOwner {
public:
    explicit StoreOwnerStandIn(std::shared_ptr<device::ISystem> system = nullptr)
        : m_system(std::move(system)) {}
    ~StoreOwnerStandIn() override { stop(); }

    // A start of the runtime: the old system data goes first.
    std::shared_ptr<config::SystemData> start() {
        stop();
        std::shared_ptr<config::SystemData> data = std::make_shared<config::SystemData>(*this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_data = data;
        return data;
    }
    // The device accounts over the system data in force, as the core library
    // builds them after it; they go with the next stop.
    std::shared_ptr<config::DeviceAccounts> startAccounts() {
        auto accounts = std::make_shared<config::DeviceAccounts>(*this);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accounts = accounts;
        return accounts;
    }
    void stop() {
        std::shared_ptr<config::SystemData> data;
        std::shared_ptr<config::DeviceAccounts> accounts;
        std::lock_guard<std::mutex> lock(m_mutex);
        accounts.swap(m_accounts);
        data.swap(m_data);
    }
    void setSystem(std::shared_ptr<device::ISystem> system) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_system = std::move(system);
    }
    void setCryptoFactory(std::shared_ptr<crypto::ICryptoFactory> factory) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_factory = std::move(factory);
    }
    void setManifestCache(std::shared_ptr<mediacontrol::IManifestCache> cache) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_manifestCache = std::move(cache);
    }
    std::shared_ptr<config::DeviceAccounts> getDeviceAccounts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_accounts;
    }

    std::shared_ptr<device::ISystem> getSystem() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_system;
    }
    std::shared_ptr<config::SystemData> getSystemData() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_data;
    }
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_factory;
    }
    std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_manifestCache;
    }
    void updateRegistered() override {
        ++registeredUpdates;
        if (const std::shared_ptr<config::DeviceAccounts> accounts = getDeviceAccounts())
            accounts->updateRegistered();
    }
    void updateDnsConfiguration() override {
        ++dnsUpdates;
        if (onUpdateDnsConfiguration) onUpdateDnsConfiguration();
    }

    std::atomic<int> registeredUpdates{0};
    std::atomic<int> dnsUpdates{0};
    // What the core library's DNS reconfiguration would do, when a test needs it.
    std::function<void()> onUpdateDnsConfiguration;

private:
    std::mutex m_mutex;
    std::shared_ptr<device::ISystem> m_system;
    std::shared_ptr<config::SystemData> m_data;
    std::shared_ptr<config::DeviceAccounts> m_accounts;
    std::shared_ptr<crypto::ICryptoFactory> m_factory;
    std::shared_ptr<mediacontrol::IManifestCache> m_manifestCache;
};

}  // namespace test
}  // namespace quorvex

#endif
