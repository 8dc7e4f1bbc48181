#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ControllerFixture.h"
#include "FixtureModule.h"
#include "IIVKControllerDevice.h"
#include "TempDir.h"
#include "WaitFor.h"

extern "C" int IVKController_Create();
extern "C" IIVKControllerDeviceManager* IVKController_GetDeviceManager();
extern "C" void IVKController_Destroy();

namespace {

using ivktest::InputTree;
using ivktest::RecordingCallback;

// The controller module through its exported functions, over a fixture
// root: module list, sysfs tree, and a recording insmod first on PATH.
class IVKControllerEntryTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs private namespaces (root)";
        qzrtest::StartLibrary();
    }
    void TearDown() override { IVKController_Destroy(); }
    std::string Commands() { return root.Commands(); }

    ivktest::ModuleRoot root;
    InputTree tree{root.path()};
};

const char kLoaded[] =
    "insmod /lib/modules/hid.ko\ninsmod /lib/modules/usbhid.ko\ninsmod /lib/modules/evdev.ko\n"
    "insmod /lib/modules/joydev.ko\ninsmod /lib/modules/ff-memless.ko\ninsmod /lib/modules/hid-logitech.ko\n"
    "insmod /lib/modules/xpad.ko\n";

TEST_F(IVKControllerEntryTest, CreateLoadsTheModulesOnceAndAnnouncesControllers) {
    root.dir.write("proc/modules", "usbcore 258048 4 ehci_hcd, Live 0xbf000000\n");
    EXPECT_EQ(IVKController_GetDeviceManager(), nullptr);
    ASSERT_EQ(IVKController_Create(), 1);
    ASSERT_EQ(IVKController_Create(), 1);
    EXPECT_EQ(Commands(), kLoaded) << "in order, once";
    IIVKControllerDeviceManager* manager = IVKController_GetDeviceManager();
    ASSERT_NE(manager, nullptr);
    RecordingCallback application;
    manager->RegisterCallback(&application);
    const std::string usb = ivktest::UsbInterfaceUevent(4);
    tree.Add(4, true, "0003", usb.c_str());
    ASSERT_TRUE(quorvex::test::waitFor([&] { return !application.calls().empty(); }, 10000));
    EXPECT_EQ(application.calls()[0].uid, ivktest::UsbInterfaceUid(4));
    EXPECT_EQ(application.calls()[0].thread, "ivk_dm");
    EXPECT_TRUE(manager->IsConnected(ivktest::UsbInterfaceUid(4).c_str()));
    manager->UnregisterCallback(&application);
    IVKController_Destroy();
    EXPECT_EQ(IVKController_GetDeviceManager(), nullptr);
    IVKController_Destroy();  // without a module: nothing
}

TEST_F(IVKControllerEntryTest, MissingUsbcoreDelaysTheCommandsByTenReads) {
    if (!getenv("ZV_LONG_TESTS")) GTEST_SKIP() << "waits ten seconds; set ZV_LONG_TESTS=1";
    root.dir.write("proc/modules", "ehci_hcd 40960 0 - Live 0xbf100000\n");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(IVKController_Create(), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(15));
    EXPECT_EQ(Commands(), kLoaded);
}

}  // namespace
