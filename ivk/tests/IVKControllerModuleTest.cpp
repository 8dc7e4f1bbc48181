#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ControllerFixture.h"
#include "IVKControllerConnectionManager.h"
#include "IVKControllerDevice.h"
#include "IVKControllerDeviceChecker.h"
#include "IVKControllerDeviceManager.h"
#include "IVKControllerWatcher.h"
#include "NoticeRecorder.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using ivktest::EventCallback;
using ivktest::EventWriter;
using ivktest::InputTree;
using ivktest::Key;
using ivktest::NoticeRecorder;
using ivktest::UsbInterfaceUevent;
using ivktest::UsbInterfaceUid;

class PassingWatcher : public IVKControllerWatcher {
public:
    using IVKControllerWatcher::IVKControllerWatcher;
    using IVKControllerWatcher::t_EnumerateCandidates;
};

// The controller module's pipeline over a fixture input tree; the test runs
// the watcher's passes. Event nodes need root.
class IVKControllerModuleTest : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
        ASSERT_TRUE(recorder.Start());
        ASSERT_EQ(watcher.Create(), 0);
        ASSERT_EQ(connections.Create(&checker, &watcher), 0);
        ASSERT_EQ(devices.Create(&connections), 0);
        recorder.Subscribe(watcher);
    }
    void TearDown() override {
        devices.Destroy();
        connections.Destroy();
        watcher.Destroy();
    }

    quorvex::test::TempDir root;
    InputTree tree{root.path()};
    PassingWatcher watcher{root.path()};
    IVKControllerDeviceChecker checker;
    IVKControllerConnectionManager connections;
    IVKControllerDeviceManager devices;
    NoticeRecorder recorder;
};

TEST_F(IVKControllerModuleTest, OnlyInputDevicesWithAJoystickAndAnEventNodeAreControllers) {
    const std::string usb = UsbInterfaceUevent(1);
    tree.Add(1, true, "0003", usb.c_str(), "Gamepad F310");
    tree.Add(2, false, "0003", usb.c_str(), "Keyboard");
    tree.Add(3, true, "0005", nullptr, "BT Pad");
    tree.Add(4, true, "0003", "INTERFACE=3/0/0\n", "No alias");
    watcher.t_EnumerateCandidates();
    const auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 2u);
    const auto& wired = notices[0].busType == 3 ? notices[0] : notices[1];
    const auto& bluetooth = notices[0].busType == 3 ? notices[1] : notices[0];
    EXPECT_EQ(wired.uid, UsbInterfaceUid(1));
    EXPECT_EQ(wired.name, "Gamepad F310");
    EXPECT_EQ(wired.subType, IVK_SUBTYPE_JOYSTICK);
    EXPECT_EQ(wired.profileType, IVK_PROFILE_GAME_CONTROLLER);
    EXPECT_EQ(wired.handler, root.path() + "/dtv/event1");
    struct stat node {};
    ASSERT_EQ(stat(wired.handler.c_str(), &node), 0);
    EXPECT_EQ(node.st_rdev, makedev(13, 65));
    EXPECT_EQ(bluetooth.busType, 5);
    EXPECT_EQ(bluetooth.uid, "") << "only USB controllers get an id";
    EXPECT_TRUE(devices.IsConnected(UsbInterfaceUid(1).c_str()));
}

TEST_F(IVKControllerModuleTest, WiFiGamepadNoticesAreAnnouncedOnlyForGamepads) {
    _IVKControllerDevInfo pad{};
    strcpy(pad.name, "pad");
    pad.id = 0;
    pad.kind = 5;
    watcher.t_OnConnected(&pad);
    EXPECT_TRUE(recorder.notices().empty());
    pad.kind = IVK_CONTROLLER_KIND_GAMEPAD;
    memset(pad.name, 'n', sizeof pad.name);  // unterminated
    watcher.t_OnConnected(&pad);
    watcher.t_OnDisconnected(&pad);
    const auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].type, static_cast<unsigned long>(IVK_EVENT_CONNECTED));
    EXPECT_EQ(notices[0].uid, "WIFI\\ID_0");
    EXPECT_EQ(notices[0].subType, IVK_SUBTYPE_WIFI_GAMEPAD);
    EXPECT_EQ(notices[0].busType, IVK_BUS_WIFI);
    EXPECT_EQ(notices[0].name, std::string(255, 'n'));
    EXPECT_EQ(notices[1].type, static_cast<unsigned long>(IVK_EVENT_DISCONNECTED));
    EXPECT_EQ(notices[1].status, IVK_STATUS_DISCONNECTED);
}

TEST_F(IVKControllerModuleTest, TwoControllerObjectsAtMostAndTheReaderDeliversToCallbacks) {
    std::string uevents[3];
    for (int i = 0; i < 3; ++i) {
        uevents[i] = UsbInterfaceUevent(i);
        tree.Add(i, true, "0003", uevents[i].c_str());
    }
    watcher.t_EnumerateCandidates();
    for (int i = 0; i < 3; ++i) tree.FifoNode(i);
    IIVKControllerDevice* first = devices.CreateDevice(UsbInterfaceUid(0).c_str());
    IIVKControllerDevice* second = devices.CreateDevice(UsbInterfaceUid(1).c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(devices.CreateDevice(UsbInterfaceUid(2).c_str()), nullptr);
    EXPECT_EQ(devices.GetDevice(second->GetID()), second);
    devices.DestroyDevice(second->GetID());
    IIVKControllerDevice* third = devices.CreateDevice(UsbInterfaceUid(2).c_str());
    ASSERT_NE(third, nullptr);

    EventCallback callback;
    first->RegisterCallback(&callback);
    EXPECT_EQ(first->SetActive(), 1);
    EXPECT_EQ(first->SetActive(), 1);
    _IVKControllerEvent polled{};
    EXPECT_EQ(first->GetInputEvent(polled), IVK_ERR_FAIL) << "polling is refused while the reader runs";
    {
        EventWriter writer(root.path() + "/dtv/event0");
        writer.Send({Key(BTN_TRIGGER, 1), Key(BTN_TRIGGER, 0)});
        ASSERT_TRUE(quorvex::test::waitFor([&] { return callback.calls().size() == 2; }));
    }
    const auto calls = callback.calls();
    EXPECT_EQ(calls[0].event, 1);
    EXPECT_EQ(calls[0].record.value, 1);
    EXPECT_EQ(calls[1].record.value, 0);
    EXPECT_EQ(calls[0].deviceId, first->GetID());
    EXPECT_EQ(calls[0].thread, "Controller-" + std::to_string(first->GetID()));

    const auto start = std::chrono::steady_clock::now();
    first->SetInactive();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    long maximum = 7, minimum = 7;
    EXPECT_EQ(first->GetABSValueRange(ABS_X, maximum, minimum), IVK_ERR_FAIL);
    EXPECT_EQ(maximum, 7);
    EXPECT_EQ(first->GetState(), "") << "the state of a node that is no event device cannot be read";
    first->UnregisterCallback(&callback);
}

}  // namespace
