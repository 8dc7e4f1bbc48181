#ifndef QUORVEX_ZEQ_TESTS_COREHUBTEST_H
#define QUORVEX_ZEQ_TESTS_COREHUBTEST_H

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Configuration.h"
#include "DeviceLibNative.h"
#include "LinuxSystem.h"
#include "SeededOpenSSL.h"
#include "SystemData.h"
#include "ZeqTestSupport.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace test {

inline ::testing::Environment* const seededOpenSSL =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::SeededOpenSSL);

// A started hub over the real core library and the Linux device system of
// the test's folder, and a connection that takes what "zoka" and its system
// objects send.
class CoreHubTest : public ::testing::Test {
protected:
    void SetUp() override {
        base::Configuration::uiCacheCapacity = uiCacheCapacity;
        const std::string provisioning = settings.data.writePrivate(
            "provisioning", "esn=SDK-DEVICE-0001\nauthenticationType=" + authenticationType +
                                "\nkpe=AAECAwQFBgcICQoLDA0ODw==\n"
                                "kph=AAECAwQFBgcICQoLDA0ODw==\n");
        const std::string resolver =
            settings.data.write("resolv.conf", "nameserver 192.0.2.53\nnameserver ::1\n");
        const std::shared_ptr<platform::LinuxSystem> linuxSystem =
            makeSystem(settings.data.path() + "/system", provisioning, resolver);
        linuxSystem->publishCredentials();
        deviceLib = std::make_shared<device::DeviceLibNative>(linuxSystem, device::DeviceOptions());
        device::IDeviceLib::setInstance(deviceLib);
        IZokLib::setFactory(ZokLib::factory());
        hub.reset(new ZEQ);
        ASSERT_TRUE(hub->init());
        hub->start();
        data = hub->getZokLib()->getSystemData();
        connection = std::make_shared<RecordingConnection>(
            "ui", std::set<std::string>{"zoka", "zoka.device", "zoka.storage"});
        hub->addEventConnection(connection);
        sent();
    }
    void TearDown() override {
        if (hub) hub->shutdown();
        hub.reset();
        IZokLib::setFactory(IZokLib::Factory());
        device::IDeviceLib::setInstance(nullptr);
        base::Configuration::uiCacheCapacity = 0;
    }
    // The device system the hub's device library hands out.
    virtual std::shared_ptr<platform::LinuxSystem> makeSystem(const std::string& folder,
                                                              const std::string& provisioning,
                                                              const std::string& resolver) {
        return std::make_shared<platform::LinuxSystem>(folder, provisioning, resolver);
    }
    // What the connection took since the last call.
    std::vector<std::string> sent() {
        const std::vector<std::string> lines = connection->lines();
        std::vector<std::string> fresh(lines.begin() + static_cast<long>(seen), lines.end());
        seen = lines.size();
        return fresh;
    }
    std::shared_ptr<platform::LinuxSystem> system() {
        return std::static_pointer_cast<platform::LinuxSystem>(deviceLib->getSystem());
    }

    int32_t uiCacheCapacity = 0;
    // The device's identity type, as its provisioning file gives it.
    std::string authenticationType = "0";
    HubSettings settings;
    std::shared_ptr<device::DeviceLibNative> deviceLib;
    std::unique_ptr<ZEQ> hub;
    std::shared_ptr<config::SystemData> data;
    std::shared_ptr<RecordingConnection> connection;
    size_t seen = 0;
};

}  // namespace test
}  // namespace zeq
}  // namespace quorvex

#endif
