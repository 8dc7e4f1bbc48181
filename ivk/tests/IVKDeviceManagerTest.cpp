#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FixtureModule.h"
#include "IVKConnectionManager.h"
#include "IVKDeviceManager.h"
#include "TempDir.h"

namespace {

using ivktest::FixtureChecker;
using ivktest::FixtureConnectionManager;
using ivktest::FixtureConnector;
using ivktest::FixtureDeviceManager;
using ivktest::FixtureWatcher;
using ivktest::RecordingCallback;
using ivktest::UsbUid;

// A whole module pipeline over a fixture class folder: the test runs the
// watcher's passes itself, so every notice has gone through both tasks and
// the callbacks when a pass returns.
class IVKDeviceManagerTest : public testing::Test {
protected:
    void SetUp() override {
        qzrtest::StartLibrary();
        FixtureConnector::made = 0;
        FixtureConnector::destroyed = 0;
        ASSERT_EQ(watcher.Create(), 0);
        ASSERT_EQ(connections.Create(&checker, &watcher), 0);
        ASSERT_EQ(devices.Create(&connections), 0);
        devices.RegisterCallback(&application);
    }
    void TearDown() override {
        devices.Destroy();
        connections.Destroy();
        watcher.Destroy();
        EXPECT_EQ(FixtureConnector::made, FixtureConnector::destroyed) << "every connector ended";
    }
    void Pass() { watcher.t_EnumerateCandidates(); }

    quorvex::test::TempDir root;
    FixtureWatcher watcher{root.path() + "/class", root.path() + "/nodes"};
    FixtureChecker checker;
    FixtureConnectionManager connections;
    FixtureDeviceManager devices;
    RecordingCallback application;
    const int kAudio = IVK_PROFILE_AUDIO_INPUT;
};

TEST_F(IVKDeviceManagerTest, AnAcceptedArrivalReachesTheCallbacksOnTheDeviceManagerTask) {
    watcher.Plug("card0", 2);
    watcher.Plug("card1", 3);
    Pass();
    const auto calls = application.calls();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        EXPECT_EQ(call.event, IVK_EVENT_CONNECTED);
        EXPECT_EQ(call.status, IVK_STATUS_CONNECTED);
        EXPECT_EQ(call.thread, "ivk_dm");
    }
    EXPECT_TRUE(devices.IsConnected(kAudio, UsbUid(2).c_str()));
    EXPECT_FALSE(devices.IsConnected(IVK_PROFILE_GAME_CONTROLLER, UsbUid(2).c_str()));

    struct Case {
        int profileType;
        int order;
        int result;
    } cases[] = {
        {kAudio, 0, IVK_OK},
        {kAudio, 1, IVK_OK},
        {kAudio, 2, IVK_ERR_NOT_FOUND},
        {kAudio, -1, IVK_ERR_INVALID_PARAM},
        {0, 0, IVK_ERR_INVALID_PARAM},
        {65535, 0, IVK_ERR_INVALID_PARAM},
        {IVK_PROFILE_MIDI, 0, IVK_ERR_NOT_FOUND},
    };
    std::set<std::string> listed;
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.profileType << " #" << test.order);
        _IVKDevInfo info{};
        bool available = false;
        EXPECT_EQ(devices.GetConnectedDeviceInfo(info, available, test.profileType, test.order), test.result);
        if (test.result != IVK_OK) continue;
        EXPECT_TRUE(available);
        EXPECT_EQ(info.profileType, kAudio);
        listed.insert(info.uid);
    }
    EXPECT_EQ(listed, (std::set<std::string>{UsbUid(2), UsbUid(3)}));
}

TEST_F(IVKDeviceManagerTest, AHeldDeviceKeepsItsConnectorThroughUnplugAndReplug) {
    watcher.Plug("card0", 2);
    Pass();
    const std::string uid = UsbUid(2);
    IVKDevice* device = devices.t_CreateDevice(kAudio, uid.c_str());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(devices.t_CreateDevice(kAudio, uid.c_str()), device) << "one object per device, shared";
    IVKConnector* connector = device->m_connector;

    watcher.Unplug("card0");
    Pass();
    EXPECT_FALSE(devices.IsConnected(kAudio, uid.c_str()));
    _IVKDevInfo info{};
    bool available = true;
    ASSERT_EQ(devices.GetConnectedDeviceInfo(info, available, kAudio, 0), IVK_OK) << "kept while held";
    EXPECT_FALSE(available);
    EXPECT_EQ(info.status, IVK_STATUS_DISCONNECTED);

    watcher.Plug("card0", 2);
    Pass();
    EXPECT_TRUE(devices.IsConnected(kAudio, uid.c_str()));
    EXPECT_EQ(FixtureConnector::made, 1) << "the device came back to its connector";
    EXPECT_EQ(device->m_connector, connector);

    watcher.Unplug("card0");
    Pass();
    devices.t_DestroyDevice(device->m_id);
    EXPECT_EQ(devices.t_FindDevice(uid.c_str()), device) << "one reference is left";
    EXPECT_EQ(FixtureConnector::destroyed, 0);
    devices.t_DestroyDevice(device->m_id);
    EXPECT_EQ(devices.t_FindDevice(uid.c_str()), nullptr);
    EXPECT_EQ(FixtureConnector::destroyed, 1) << "its device was gone";
    EXPECT_EQ(devices.GetConnectedDeviceInfo(info, available, kAudio, 0), IVK_ERR_NOT_FOUND);

    std::vector<int> events;
    for (const auto& call : application.calls()) events.push_back(call.event);
    EXPECT_EQ(events, (std::vector<int>{11, 12, 11, 12}));
}

TEST_F(IVKDeviceManagerTest, RefusedAndNotReadyDevicesGetNoConnector) {
    checker.refused.insert(UsbUid(2));
    watcher.notReady.insert("/dtv//card1");
    watcher.Plug("card0", 2);
    watcher.Plug("card1", 3);
    Pass();
    auto calls = application.calls();
    // The refused one is not announced; the one not ready is, with its status.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uid, UsbUid(3));
    EXPECT_EQ(calls[0].status, IVK_STATUS_NOT_READY);
    EXPECT_EQ(FixtureConnector::made, 0);
    EXPECT_EQ(devices.t_CreateDevice(kAudio, UsbUid(2).c_str()), nullptr);
    EXPECT_EQ(devices.t_CreateDevice(kAudio, UsbUid(3).c_str()), nullptr);

    watcher.Unplug("card0");
    Pass();
    calls = application.calls();
    ASSERT_EQ(calls.size(), 2u) << "the refused device's departure still reaches the callbacks";
    EXPECT_EQ(calls[1].event, IVK_EVENT_DISCONNECTED);
    EXPECT_EQ(calls[1].uid, UsbUid(2));
}

TEST_F(IVKDeviceManagerTest, ThirtyTwoDeviceObjectsAtMost) {
    for (int i = 0; i < 33; ++i) watcher.Plug("card" + std::to_string(i), 10 + i);
    Pass();
    std::vector<IVKDevice*> made;
    for (int i = 0; i < 33; ++i) made.push_back(devices.t_CreateDevice(kAudio, UsbUid(10 + i).c_str()));
    std::set<int> ids;
    for (int i = 0; i < 32; ++i) {
        ASSERT_NE(made[i], nullptr);
        ids.insert(made[i]->m_id);
    }
    EXPECT_EQ(ids.size(), 32u);
    EXPECT_EQ(*ids.rbegin(), 31);
    EXPECT_EQ(made[32], nullptr);
    // The refused creation gave its connector back: a freed id serves it.
    devices.t_DestroyDevice(made[5]->m_id);
    IVKDevice* late = devices.t_CreateDevice(kAudio, UsbUid(42).c_str());
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->m_id, 5);
}

TEST_F(IVKDeviceManagerTest, ConcurrentCreationsAndDestructionsShareOneObject) {
    watcher.Plug("card0", 2);
    Pass();
    const std::string uid = UsbUid(2);
    for (int round = 0; round < 20; ++round) {
        std::vector<IVKDevice*> got(8, nullptr);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, i] { got[i] = devices.t_CreateDevice(kAudio, uid.c_str()); });
        for (auto& thread : threads) thread.join();
        ASSERT_NE(got[0], nullptr);
        for (IVKDevice* device : got) ASSERT_EQ(device, got[0]);
        const int id = got[0]->m_id;
        threads.clear();
        for (size_t i = 0; i < got.size(); ++i)
            threads.emplace_back([&, id] { devices.t_DestroyDevice(id); });
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(devices.t_FindDevice(uid.c_str()), nullptr);
    }
}

}  // namespace
