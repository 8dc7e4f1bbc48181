#ifndef QUORVEX_TEST_ZELPLIBSTANDIN_H
#define QUORVEX_TEST_ZELPLIBSTANDIN_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EncryptionType.h"
#include "IPlaydataPersistor.h"
#include "IRegister.h"
#include "IZelpHandler.h"
#include "IZelpLib.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "RecordingManifestCache.h"
#include "StoreOwnerStandIn.h"
#include "TempDir.h"
#include "ZVError.h"
#include "ZVErrorCode.h"
#include "ZelpTracker.h"

namespace quorvex {
namespace test {

// Stands in for the core library towards the control protocol: the real
// stores over the Linux device system in a folder, provisioned from a
// "name=value" text, the real crypto factory over them, a tracker, a
// recording manifest cache and whatever registration service a test sets.
// restart() is a start of the runtime over what the folder holds. Header
// only.
class ZelpLibStandIn : public IZelpLib {
public:
    ZelpLibStandIn(const TempDir& folder, const std::string& provisioning)
        : m_folder(folder.path()), m_provisioningPath(folder.writePrivate("provisioning", provisioning)) {
        // What the core library sets up at start for every context.
        oxta::EncryptionType::initAllowed();
        owner.setManifestCache(cache);
        restart();
    }
    ~ZelpLibStandIn() override { owner.stop(); }

    void restart() {
        owner.stop();
        system = std::make_shared<platform::LinuxSystem>(m_folder + "/system", m_provisioningPath);
        owner.setSystem(system);
        owner.start();
        deviceLib = makeLinuxDeviceLib(*system, system);
        owner.setCryptoFactory(freshCryptoFactory(*deviceLib, owner));
        owner.startAccounts();
    }
    void setRegister(std::shared_ptr<zelp::IRegister> registration) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_register = std::move(registration);
    }

    void setPlaydataPersistor(std::shared_ptr<zelp::IPlaydataPersistor> persistor) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_persistor = std::move(persistor);
    }

    std::shared_ptr<config::SystemData> getSystemData() override { return owner.getSystemData(); }
    std::shared_ptr<config::DeviceAccounts> getDeviceAccounts() override { return owner.getDeviceAccounts(); }
    std::shared_ptr<device::ISystem> getSystem() override { return owner.getSystem(); }
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override { return owner.getCryptoFactory(); }
    std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() override {
        return owner.getManifestCache();
    }
    std::shared_ptr<zelp::ZelpTracker> getTracker() override { return tracker; }
    std::shared_ptr<zelp::IRegister> getRegister() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_register;
    }
    std::shared_ptr<zelp::IPlaydataPersistor> getPlaydataPersistor() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_persistor;
    }

    StoreOwnerStandIn owner;
    std::shared_ptr<platform::LinuxSystem> system;
    std::shared_ptr<device::DeviceLibNative> deviceLib;
    const std::shared_ptr<RecordingManifestCache> cache = std::make_shared<RecordingManifestCache>();
    const std::shared_ptr<zelp::ZelpTracker> tracker = std::make_shared<zelp::ZelpTracker>();

private:
    const std::string m_folder;
    const std::string m_provisioningPath;
    std::mutex m_mutex;
    std::shared_ptr<zelp::IRegister> m_register;
    std::shared_ptr<zelp::IPlaydataPersistor> m_persistor;
};

// A transaction observer that records what it is told and allows the
// server's requests for action as a test says (all by default).
class RecordingZelpHandler : public zelp::IZelpHandler {
public:
    struct Action {
        int32_t actionId;
        uint32_t retryLimit;
        uint32_t attemptCount;
    };

    explicit RecordingZelpHandler(IZelpLib* lib) : IZelpHandler(lib) {}

    void startTransaction(zelp::IZelp&, const std::string& name) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        started.push_back(name);
    }
    void stopTransaction(int32_t actionId, int32_t code, int32_t, const std::string& message,
                         const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        stopped.push_back(std::to_string(actionId) + "/" + std::to_string(code) + "/" + message);
    }
    bool handleActionId(zelp::IZelp&, int32_t actionId, int32_t, int32_t, const std::string&,
                        const std::string&, uint32_t retryLimit, uint32_t attemptCount) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        actions.push_back(Action{actionId, retryLimit, attemptCount});
        return allowActions;
    }
    void reportNetworkingError(const ZVErr&) override { ++networkErrors; }

    std::vector<std::string> startedNames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return started;
    }
    std::vector<std::string> stoppedOutcomes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return stopped;
    }
    std::vector<Action> askedActions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return actions;
    }

    std::atomic<bool> allowActions{true};
    std::atomic<int> networkErrors{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> started;
    std::vector<std::string> stopped;
    std::vector<Action> actions;
};

// The codes of a result's detail stack from the bottom up, by name; "OK",
// or the bare code's name for an empty stack.
inline std::string stackNames(const ZVErr& error) {
    if (error.ok()) return "OK";
    if (error.stack().empty()) return ZVErrorCodeName(error.code());
    std::string names;
    for (const auto& entry : error.stack())
        names += (names.empty() ? "" : " ") + std::string(ZVErrorCodeName(entry->code()));
    return names;
}

}  // namespace test
}  // namespace quorvex

#endif
