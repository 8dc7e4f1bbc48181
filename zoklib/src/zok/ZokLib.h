#ifndef QUORVEX_ZOK_ZOKLIB_H
#define QUORVEX_ZOK_ZOKLIB_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "ConfigurationOption.h"
#include "IZelpLib.h"
#include "IZokLib.h"
#include "Mutex.h"
#include "StoreOwner.h"
#include "Time.h"
#include "ZVErr.h"

class CertCache;

namespace quorvex {

namespace ase {
struct BitrateRange;
}
namespace config {
class DeviceAccounts;
class SystemData;
}  // namespace config
namespace device {
class IDeviceLib;
}
namespace mediacontrol {
class IAdaptiveStreamingPlayer;
class ManifestCache;
class TrickplayManager;
struct MediaControlCore;
}  // namespace mediacontrol
namespace net {
class HttpLib;
}
namespace util {
class PeriodicWorker;
class ZokIpConfigurationListener;
}  // namespace util
namespace zelp {
class IZelpHandler;
class ZelpLogSink;
class ZelpPlaydataPersistor;
class ZelpRegister;
class ZelpTracker;
}  // namespace zelp

class PeriodicUpdateCerts;
class PeriodicReseedSslEntropy;

// The core library: the one object that owns the stores, the device
// accounts, the HTTP library with the control server's certificate
// authorities, the certificate-status caches, the connectivity settings and
// DNS configuration, and, once started, the periodic worker and the
// control-protocol services. It receives the device system's events and
// passes them on to its listeners.
//
// Built by the root script object on the hub's start thread, started once
// with the bridge's transaction observer, shut down once on the hub's quit
// thread, destroyed when the last shared pointer goes. It reaches the device
// system through the published device library (device::IDeviceLib).
//
// When the crypto layer was not set up, construction logs an error and
// builds nothing, start answers ZVErr_Uninitialized, and shutdown and the
// destructor only skip what does not exist.
class ZokLib : public IZokLib,
               public IZelpLib,
               public config::StoreOwner,
               public std::enable_shared_from_this<ZokLib> {
public:
    class ZokLibISystemEventForwarder;
    class NetworkListener;

    // How long getUpdatedTrustStore waits for a result unless told otherwise.
    static constexpr uint64_t kTrustStoreWaitMs = 30000;

    ZokLib();
    ~ZokLib() override;
    ZokLib(const ZokLib&) = delete;
    ZokLib& operator=(const ZokLib&) = delete;

    // Brings up the services that need the handler: ZVErr_BadParameter for
    // an empty one (nothing happens), ZVErr_Uninitialized when construction
    // built nothing, else ZVErr_OK. Call once, on a shared library.
    ZVErr start(const std::shared_ptr<zelp::IZelpHandler>& handler);
    // Stops the services in order and waits for their threads, the device
    // system's event threads (started at construction) last, so that none of
    // them runs on past the hub's quit whichever thread lets the library go;
    // the members the destructor ends stay. Always ZVErr_OK.
    ZVErr stop();
    // The hub's shutdown: stop.
    void shutdown() override { stop(); }

    // Certificate-status caches: both made afresh (the replaced ones are
    // emptied), stored and released, the error cache emptied.
    void initCertCaches();
    void shutdownCertCaches();
    void clearErrorCache();
    std::shared_ptr<CertCache> getValidCertCache();
    std::shared_ptr<CertCache> getErrorCertCache();

    // Builds the DNS configuration from the connectivity settings, the
    // device's servers and the domain caches, and applies it.
    void updateDnsConfiguration() override;

    // Events of the device system reach every live listener added here; a
    // listener leaves by being destroyed.
    void addSystemEventListener(const std::weak_ptr<device::ISystem::EventDispatcher>& listener);

    // Trust store: start an update unless one is under way (true when one
    // was started), wait for the next result, deliver one.
    bool updateTrustStore();
    ZVErr getUpdatedTrustStore();
    void setTrustStoreResult(const ZVErr& result);
    // One ping transaction for the first valid account, on the caller's
    // thread; the outcome is not reported.
    void pingServer();

    // Empties the account's ticket, keys, M-ticket, download speed and ID
    // pair in one store transaction; all also drops the transient keys. The
    // empty key means the current account.
    void clearCredentials(bool all, const std::string& account);
    // "SDK-" for SDK ESNs, else the ESN's first ten characters.
    std::string getEsnPrefix();

    // What the root script object does with the core library when the hub
    // starts, as the factory of IZokLib::create: builds one, sets the
    // control server's URL and the peer-verification switch from the
    // options, and starts it with the handler made for it.
    static IZokLib::Factory factory();

    // The option group "ZOK Options" after the base options, then the
    // instrumentation options.
    static base::ConfigurationOptions getOptions();
    // Parses argv, the ZV_ environment and the configuration file into the
    // options; false when that fails or the data path is missing.
    static bool checkConfiguration(int argc, const char* const* argv,
                                   const base::ConfigurationOptions& options);
    // The records of "video-bitrate-ranges"; malformed items are skipped.
    static std::vector<std::shared_ptr<ase::BitrateRange>> parseVideoBitrateRanges();
    static std::vector<std::shared_ptr<ase::BitrateRange>> parseVideoBitrateRanges(const std::string& value);

    // Tests: the clock of the periodic worker that start builds, and the
    // trust-store wait. Set before start.
    void setPeriodicWorkerClock(base::Time (*clock)()) { m_workerClock = clock; }
    void setTrustStoreWaitMs(uint64_t ms) { m_trustStoreWaitMs = ms; }

    // StoreOwner, IZelpLib, IZokLib.
    std::shared_ptr<device::ISystem> getSystem() override;
    std::shared_ptr<config::SystemData> getSystemData() override { return m_systemData; }
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override;
    std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() override;
    void updateRegistered() override;
    std::shared_ptr<config::DeviceAccounts> getDeviceAccounts() override { return m_deviceAccounts; }
    std::shared_ptr<zelp::ZelpTracker> getTracker() override { return shared(m_tracker); }
    std::shared_ptr<zelp::IRegister> getRegister() override;
    std::shared_ptr<zelp::IPlaydataPersistor> getPlaydataPersistor() override;

    // Members as they stand, for the users that share them. The services
    // that start makes and stop releases are read under the services mutex:
    // the bridges' requests ask for them while the library stops.
    std::shared_ptr<mediacontrol::ManifestCache> manifestCache() { return m_manifestCache; }
    std::shared_ptr<zelp::ZelpRegister> getZelpRegister() { return shared(m_register); }
    std::shared_ptr<util::PeriodicWorker> getPeriodicWorker() { return shared(m_periodicWorker); }
    std::shared_ptr<zelp::ZelpLogSink> getLogSink() { return shared(m_logSink); }
    std::shared_ptr<PeriodicUpdateCerts> getTrustStoreUpdate();
    net::HttpLib* getHttpLib() { return m_httpLib.get(); }
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer>& sharedStreamingPlayer() {
        return m_streamingPlayer;
    }
    std::shared_ptr<mediacontrol::TrickplayManager> getTrickplayManager() { return m_trickplayManager; }
    // Nothing in the runtime creates a trick-play manager; test tools install
    // one here, before media control is built, for media control to drive.
    void installTrickplayManager(const std::shared_ptr<mediacontrol::TrickplayManager>& manager) {
        m_trickplayManager = manager;
    }
    // What media control takes from the core library.
    mediacontrol::MediaControlCore mediaControlCore();

private:
    // Construction's steps from the event forwarder on; false when the
    // crypto layer is not set up.
    void construct();
    std::shared_ptr<device::IDeviceLib> deviceLib();
    // A service member read, set (the old value returned) under the
    // services mutex.
    template <typename T>
    std::shared_ptr<T> shared(const std::shared_ptr<T>& member) {
        base::ScopedMutex lock(m_servicesMutex);
        return member;
    }
    template <typename T>
    std::shared_ptr<T> exchange(std::shared_ptr<T>& member, std::shared_ptr<T> value) {
        base::ScopedMutex lock(m_servicesMutex);
        member.swap(value);
        return value;
    }

    // Declaration order is the order of construction; the destructor's own
    // steps run first, the rest end in reverse.
    base::Mutex m_certStatusMutex{MutexRank_ZoklibCertStatus, "ZoklibCertStatus"};
    // Guards the members start makes and stop releases (periodic worker,
    // registration service, play-data persistor, tracker, log upload sink);
    // held only to copy or replace one of them.
    base::Mutex m_servicesMutex{MutexRank_Unranked, "ZokLibServices"};
    std::shared_ptr<CertCache> m_validCertCache;
    std::shared_ptr<CertCache> m_errorCertCache;
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> m_streamingPlayer;
    std::shared_ptr<mediacontrol::ManifestCache> m_manifestCache;
    std::shared_ptr<mediacontrol::TrickplayManager> m_trickplayManager;
    std::shared_ptr<util::PeriodicWorker> m_periodicWorker;
    std::shared_ptr<PeriodicUpdateCerts> m_trustStoreUpdate;
    std::shared_ptr<PeriodicReseedSslEntropy> m_reseedEntropy;
    std::shared_ptr<zelp::ZelpRegister> m_register;
    std::shared_ptr<zelp::IZelpHandler> m_handler;
    std::shared_ptr<config::SystemData> m_systemData;
    std::shared_ptr<zelp::ZelpPlaydataPersistor> m_playdataPersistor;
    std::shared_ptr<zelp::ZelpTracker> m_tracker;
    std::shared_ptr<config::DeviceAccounts> m_deviceAccounts;
    std::shared_ptr<ZokLibISystemEventForwarder> m_forwarder;
    std::shared_ptr<zelp::ZelpLogSink> m_logSink;
    std::unique_ptr<net::HttpLib> m_httpLib;
    base::Mutex m_updateTrustStoreMutex{MutexRank_ZoklibUpdateTrustStore, "ZoklibUpdateTrustStore"};
    base::Mutex m_waitForTrustStoreMutex{MutexRank_ZoklibWaitForTrustStore, "ZoklibWaitForTrustStore"};
    base::ConditionVariable m_trustStoreCondition;
    ZVErr m_trustStoreResult{ZVErr_NoReply};
    // Counts deliveries, so a waiter tells a result from a spurious wake.
    uint64_t m_trustStoreDeliveries = 0;
    std::shared_ptr<util::ZokIpConfigurationListener> m_ipConfigurationListener;
    std::shared_ptr<NetworkListener> m_networkListener;

    std::shared_ptr<device::IDeviceLib> m_deviceLib;
    bool m_constructed = false;
    // Whether stop has shut the device system down (the destructor does
    // for a library never stopped).
    bool m_systemShutDown = false;
    base::Time (*m_workerClock)() = &base::Time::mono;
    uint64_t m_trustStoreWaitMs = kTrustStoreWaitMs;
};

}  // namespace quorvex

#endif
