#ifndef QUORVEX_ZOK_TESTS_ZOKLIBFIXTURE_H
#define QUORVEX_ZOK_TESTS_ZOKLIBFIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Configuration.h"
#include "ControlServerPeer.h"
#include "LinuxDeviceLib.h"
#include "Log.h"
#include "PeerProcess.h"
#include "StoreOwnerStandIn.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Time.h"
#include "ZelpLibStandIn.h"
#include "ZokLib.h"

namespace quorvex {
namespace test {

// A device system that writes one debug record per call that changes its
// state (area STARTUP, "system: <call>"), so that the core library's own
// step records and its calls into the device land in one ordered log.
class LoggingSystem : public RecordingSystem {
public:
    explicit LoggingSystem(std::shared_ptr<device::ISystem> inner) : RecordingSystem(std::move(inner)) {}
    void init(const std::shared_ptr<EventDispatcher>& dispatcher) override {
        base::Log::debug(TRACE_STARTUP, "system: init");
        RecordingSystem::init(dispatcher);
    }
    void shutdown() override {
        base::Log::debug(TRACE_STARTUP, "system: shutdown");
        RecordingSystem::shutdown();
    }
    Capability getCapability() override {
        Capability capability = RecordingSystem::getCapability();
        if (trustStoreOff) capability.supportVideoSeamlessSwitch = false;
        return capability;
    }
    int32_t getThreadPriority(int32_t index) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        askedPriorities.push_back(index);
        const int32_t answer = priorityAnswer.load();
        return answer >= 0 ? answer : RecordingSystem::getThreadPriority(index);
    }
    std::vector<int32_t> asked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return askedPriorities;
    }
    void reseedSslEntropy() override {
        ++reseeds;
        RecordingSystem::reseedSslEntropy();
    }

    std::atomic<bool> trustStoreOff{false};
    std::atomic<int> reseeds{0};
    // The priority answered for every index; -1: the Linux system's answer.
    std::atomic<int32_t> priorityAnswer{-1};

private:
    std::mutex m_mutex;
    std::vector<int32_t> askedPriorities;
};

// Counts the events it receives, each at its place in the dispatcher's order
// (counts[7]: networkInterfacesChanged), and keeps the last command.
class CountingListener : public device::ISystem::EventDispatcher {
public:
    void capabilityChanged() override { ++counts[0]; }
    void videoOutputChanged() override { ++counts[1]; }
    void screensaverChanged() override { ++counts[2]; }
    void languageChanged() override { ++counts[3]; }
    void viewModeChanged() override { ++counts[4]; }
    void muteChanged() override { ++counts[5]; }
    void localContentChanged() override { ++counts[6]; }
    void networkInterfacesChanged() override { ++counts[7]; }
    void commandReceived(const std::string& command) override {
        ++counts[8];
        lastCommand = command;
    }
    std::atomic<int> counts[9] = {};
    std::string lastCommand;
};

// The device library of a test: the Linux device system of a folder behind
// the logging wrapper, and the crypto factory of the real device library.
class TestDeviceLib : public device::IDeviceLib {
public:
    TestDeviceLib(const std::string& dataDir, const std::string& provisioning, const std::string& resolver)
        : linuxSystem(std::make_shared<platform::LinuxSystem>(dataDir, provisioning, resolver)),
          inner(makeLinuxDeviceLib(*linuxSystem, linuxSystem)),
          system(std::make_shared<LoggingSystem>(linuxSystem)) {}

    std::shared_ptr<device::ISystem> getSystem() override { return system; }
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override { return inner->getCryptoFactory(); }
    void attachStores(config::StoreOwner* owner) override { inner->attachStores(owner); }

    const std::shared_ptr<platform::LinuxSystem> linuxSystem;
    const std::shared_ptr<device::DeviceLibNative> inner;
    const std::shared_ptr<LoggingSystem> system;
};

// The periodic worker's clock in tests: it moves only when told.
struct ManualClock {
    static std::atomic<uint64_t>& ms() {
        static std::atomic<uint64_t> value{1000000};
        return value;
    }
    static base::Time now() { return base::Time(ms().load()); }
    static void advance(uint64_t by) { ms() += by; }
};

const char kEsn[] = "ESN-ZOKLIB-0001";
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

// A core library over a folder of its own, its device library published,
// speaking to the control server of tests/peers over TLS with the test CA
// given by "zelp-cert". The server knows the device's pre-shared keys.
class ZokLibFixture : public ::testing::Test {
protected:
    void SetUp() override {
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        ASSERT_TRUE(startControlServer(server, ca, folder, caPath));
        ASSERT_EQ(R"({"ok": true})",
                  server.command(std::string(R"({"op": "device", "esn": ")") + kEsn + R"(", "kpe": ")" +
                                 kKeyHex + R"(", "kph": ")" + kKeyHex + R"("})"));
        ASSERT_EQ(R"({"ok": true})",
                  server.command(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1", )"
                                 R"("email": "viewer1@b.test", "password": "pw"})"));
        base::Configuration::dataPath = folder.path();
        base::Configuration::cachePath = folder.path() + "/cache";
        base::Configuration::cachedDnsDomains.clear();
        ZokLibConfiguration::zelpCert = caPath;
        resolver = folder.write("resolv.conf", "nameserver 192.0.2.53\n");
        makeDeviceLib();
    }
    void TearDown() override {
        library.reset();
        device::IDeviceLib::setInstance(nullptr);
        ZokLibConfiguration::zelpCert.clear();
    }

    void makeDeviceLib(const std::string& extra = std::string()) {
        const std::string provisioning =
            folder.writePrivate("provisioning", std::string("esn=") + kEsn +
                                                    "\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\n"
                                                    "kph=AAECAwQFBgcICQoLDA0ODw==\n" +
                                                    extra);
        deviceLib = std::make_shared<TestDeviceLib>(folder.path() + "/system", provisioning, resolver);
        device::IDeviceLib::setInstance(deviceLib);
    }

    // Builds the library and points it at the server.
    void build() {
        library = std::make_shared<ZokLib>();
        if (library->getSystemData())
            library->getSystemData()->setZelpUrl("https://127.0.0.1:" + std::to_string(server.port()));
        handler = std::make_shared<RecordingZelpHandler>(library.get());
    }

    std::vector<base::Variant> exchanges(const std::string& name) {
        std::vector<base::Variant> found;
        const base::Variant log = parseJson(server.command(R"({"op": "log"})"));
        for (const base::Variant& entry : log["log"].array())
            if (entry["name"].stringValue() == name) found.push_back(entry);
        return found;
    }

    TempDir folder;
    TestCa ca;
    PeerProcess server;
    std::string caPath;
    std::string resolver;
    std::shared_ptr<TestDeviceLib> deviceLib;
    std::shared_ptr<ZokLib> library;
    std::shared_ptr<RecordingZelpHandler> handler;
};

}  // namespace test
}  // namespace quorvex

#endif
