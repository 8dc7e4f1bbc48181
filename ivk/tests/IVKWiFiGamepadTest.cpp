#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CGamepadUDPServer.h"
#include "ControllerFixture.h"
#include "FixtureModule.h"
#include "IVKControllerConnectionManager.h"
#include "IVKControllerDeviceChecker.h"
#include "IVKControllerDeviceManager.h"
#include "IVKControllerWatcher.h"
#include "IVKWiFiControllerConnector.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using ivktest::EventCallback;
using ivktest::RecordingCallback;
using quorvex::test::waitFor;

_IVKControllerEvent Event(int type, int code, int value) {
    return {0, type, code, value};
}

TEST(IVKWiFiControllerConnectorTest, TheRingServesInOrderAndDropsTheOldestWhenFull) {
    _IVKDetailDevInfo record{};
    IVKWiFiControllerConnector connector(&record);
    _IVKControllerEvent events[8] = {};
    int count = 5;
    EXPECT_EQ(connector.Read(events, sizeof events, count), IVK_ERR_NOT_FOUND) << "not open";
    ASSERT_EQ(connector.Open(), IVK_OK);
    EXPECT_EQ(connector.GetABSInfo(3), nullptr);
    ASSERT_NE(connector.GetABSInfo(16), nullptr);
    EXPECT_EQ(connector.GetABSInfo(16)->minimum, -1);
    EXPECT_EQ(connector.GetABSInfo(0)->maximum, 255);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connector.Read(events, sizeof events, count), IVK_ERR_TIMEOUT);
    EXPECT_EQ(count, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << "the whole wait";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(connector.Read(events, 15, count), IVK_ERR_INVALID_PARAM);

    for (int i = 0; i < 2; ++i) {
        const _IVKControllerEvent event = Event(1, i, 1);
        connector.t_OnReceived(&event);
    }
    ASSERT_EQ(connector.Read(events, sizeof events, count), IVK_OK);
    EXPECT_EQ(count, 2);

    for (int i = 0; i < 300; ++i) {
        const _IVKControllerEvent event = Event(3, 0, i);
        connector.m_PushInputEvent(&event);
    }
    EXPECT_EQ(connector.m_GetAvailableInputEventCnt(), 255);
    EXPECT_EQ(connector.m_GetDroppedCount(), 45u);
    _IVKControllerEvent oldest{};
    ASSERT_TRUE(connector.m_PopInputEvent(&oldest));
    EXPECT_EQ(oldest.value, 45) << "the newest 255 stay";
}

// A waiting read returns as soon as an event arrives, not at its next look
// at the ring. Each push lands at a spread point of the first 5 ms of the
// wait (one look's period); beside it, in the same run and at the same
// points, a bare condition variable's waiter is woken: what a thread's way
// to its wait and its wake-up cost on this machine now. Looking every 5 ms would add about
// half a period (2.5 ms) to the median delay; the connector's median may
// exceed the bare wake-up's by a fifth of that, and by half the bare
// wake-up's own: on a starved machine every step of a thread's way to its
// wait grows, and the connector's way has more steps (under the race
// detector beside twice the cores: 7.0 ms against 5.4).
TEST(IVKWiFiControllerConnectorTest, AWaitingReadWakesAtOnceOnAPush) {
    _IVKDetailDevInfo record{};
    IVKWiFiControllerConnector connector(&record);
    ASSERT_EQ(connector.Open(), IVK_OK);
    using Clock = std::chrono::steady_clock;
    const auto msBetween = [](Clock::time_point from, Clock::time_point to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    };
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> delays, wakeUps;
    for (int i = 0; i < 21; ++i) {
        const auto spread = std::chrono::microseconds(250 * (i % 20));
        {
            std::atomic<bool> reading{false};
            Clock::time_point returned;
            int result = -1, count = 0;
            std::thread reader([&] {
                _IVKControllerEvent events[8] = {};
                reading = true;
                result = connector.Read(events, sizeof events, count);
                returned = Clock::now();
            });
            ASSERT_TRUE(waitFor([&] { return reading.load(); }));
            std::this_thread::sleep_for(spread);
            const _IVKControllerEvent event = Event(1, i, 1);
            const auto pushed = Clock::now();
            connector.t_OnReceived(&event);
            reader.join();
            ASSERT_EQ(result, IVK_OK);
            ASSERT_EQ(count, 1);
            delays.push_back(msBetween(pushed, returned));
        }
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool set = false;
            std::atomic<bool> waiting{false};
            Clock::time_point woken;
            std::thread waiter([&] {
                // Told before it waits, as the reader is: the waiter too may
                // be pushed off its core on the way to its wait.
                waiting = true;
                std::unique_lock<std::mutex> hold(mutex);
                changed.wait(hold, [&] { return set; });
                woken = Clock::now();
            });
            ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
            std::this_thread::sleep_for(spread);
            const auto notified = Clock::now();
            {
                std::lock_guard<std::mutex> hold(mutex);
                set = true;
            }
            changed.notify_one();
            waiter.join();
            wakeUps.push_back(msBetween(notified, woken));
        }
    }
    EXPECT_LT(median(delays), 1.5 * median(wakeUps) + 0.5)
        << "median delay in ms, against a bare wake-up's " << median(wakeUps) << " ms";
}

TEST(IVKWiFiControllerConnectorTest, RecordsAreLittleEndianAndShortOnesZeroFilled) {
    const unsigned char full[16] = {9, 9, 9, 9, 1, 0, 0, 0, 0x30, 0x01, 0, 0, 0xff, 0xff, 0xff, 0xff};
    _IVKControllerEvent event = CGamepadUDPServer::DecodeRecord(full, sizeof full);
    EXPECT_EQ(event.time, 0u);
    EXPECT_EQ(event.type, 1);
    EXPECT_EQ(event.code, 0x130);
    EXPECT_EQ(event.value, -1);
    event = CGamepadUDPServer::DecodeRecord(full, 10);
    EXPECT_EQ(event.code, 0x130) << "only its first two bytes arrived";
    EXPECT_EQ(event.value, 0);
}

// A gamepad's road through the real server: connection notices on the
// queue, datagrams on loopback port 55000, inside private namespaces.
class IVKWiFiGamepadTest : public testing::Test {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs a private network namespace (root)";
        qzrtest::StartLibrary();
        std::filesystem::create_directories(root.path() + "/mtd_rwarea");
        setenv("IVK_FS_ROOT", root.path().c_str(), 1);
        ASSERT_EQ(CGamepadUDPServer::CreateInstance(), 1);
        ASSERT_EQ(CGamepadUDPServer::CreateInstance(), 1) << "one server";
        queue = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), 0);
        ASSERT_GE(queue, 0);
        ASSERT_EQ(watcher.Create(), 0);
        ASSERT_EQ(connections.Create(&checker, &watcher), 0);
        ASSERT_EQ(devices.Create(&connections), 0);
        devices.RegisterCallback(&application);
        CGamepadUDPServer::GetInstance()->RegisterMonitorCallback(&watcher);
    }
    void TearDown() override {
        if (queue < 0) return;
        devices.Destroy();
        connections.Destroy();
        CGamepadUDPServer::DestroyInstance();
        watcher.Destroy();
        msgctl(queue, IPC_RMID, nullptr);
        unsetenv("IVK_FS_ROOT");
    }

    void Post(long type, const char* name, const char* address) {
        struct {
            long type;
            char text[388];
        } message{type, {}};
        strncpy(message.text, name, 127);
        strncpy(message.text + 128, address, 259);
        ASSERT_EQ(msgsnd(queue, &message, sizeof message.text, 0), 0);
    }
    // A socket of a phone at address.
    int Phone(const char* address) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        phones.push_back(fd);
        return fd;
    }
    void Send(int phone, const void* bytes, size_t size) {
        sockaddr_in tv{};
        tv.sin_family = AF_INET;
        tv.sin_port = htons(55000);
        inet_pton(AF_INET, "127.0.0.1", &tv.sin_addr);
        ASSERT_EQ(sendto(phone, bytes, size, 0, reinterpret_cast<sockaddr*>(&tv), sizeof tv),
                  static_cast<ssize_t>(size));
    }
    void SendEvent(int phone, int type, int code, int value) {
        const uint32_t fields[4] = {htole32(7), htole32(static_cast<uint32_t>(type)),
                                    htole32(static_cast<uint32_t>(code)),
                                    htole32(static_cast<uint32_t>(value))};
        Send(phone, fields, sizeof fields);
    }
    size_t Notices(int event) {
        size_t count = 0;
        for (const auto& call : application.calls()) count += call.event == event;
        return count;
    }
    ~IVKWiFiGamepadTest() override {
        for (int fd : phones) close(fd);
    }

    quorvex::test::TempDir root;
    int queue = -1;
    IVKControllerWatcher watcher{root.path()};
    IVKControllerDeviceChecker checker;
    IVKControllerConnectionManager connections;
    IVKControllerDeviceManager devices;
    RecordingCallback application;
    std::vector<int> phones;
};

TEST_F(IVKWiFiGamepadTest, AConnectedPadsRecordsReachTheCallbacksInOrderAndNoOneElses) {
    Post(1, "pad", "127.0.0.5");
    Post(1, "pad", "127.0.0.5");  // again: still one gamepad
    ASSERT_TRUE(waitFor([&] { return Notices(IVK_EVENT_CONNECTED) >= 1; }, 10000));
    EXPECT_EQ(application.calls()[0].uid, "WIFI\\ID_0");
    IIVKControllerDevice* pad = devices.CreateDevice("WIFI\\ID_0");
    ASSERT_NE(pad, nullptr);
    EventCallback events;
    pad->RegisterCallback(&events);
    ASSERT_EQ(pad->SetActive(), 1);

    const int phone = Phone("127.0.0.5"), stranger = Phone("127.0.0.6");
    for (int i = 0; i < 100; ++i) {
        SendEvent(phone, i % 2 ? 3 : 1, i % 31, i * 3 - 50);
        if (i % 10 == 0) SendEvent(stranger, 1, 99, 99);
    }
    ASSERT_TRUE(waitFor([&] { return events.calls().size() >= 100; }, 20000)) << events.calls().size();
    const auto calls = events.calls();
    ASSERT_EQ(calls.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(calls[i].record.type, i % 2 ? 3 : 1);
        EXPECT_EQ(calls[i].record.code, i % 31);
        EXPECT_EQ(calls[i].record.value, i * 3 - 50);
        EXPECT_EQ(calls[i].record.time, 0u);
    }
    EXPECT_EQ(Notices(IVK_EVENT_CONNECTED), 1u);

    // Datagrams of other lengths than a record's, records of other types
    // than buttons and axes, and records from another port of the phone's
    // address are refused; the phone's next record is the next to arrive.
    const unsigned char ten[10] = {0, 0, 0, 0, 1, 0, 0, 0, 0x31, 0x01};
    Send(phone, ten, sizeof ten);
    const unsigned char longer[17] = {0, 0, 0, 0, 1, 0, 0, 0, 0x31, 0x01};
    Send(phone, longer, sizeof longer);
    SendEvent(phone, 999, 1, 1);
    SendEvent(phone, 0, 1, 1);
    SendEvent(Phone("127.0.0.5"), 1, 2, 1);
    SendEvent(phone, 3, 5, 77);
    ASSERT_TRUE(waitFor([&] { return events.calls().size() >= 101; }, 10000));
    EXPECT_EQ(events.calls()[100].record.code, 5);
    EXPECT_EQ(events.calls()[100].record.value, 77);
    pad->SetInactive();
    EXPECT_EQ(events.calls().size(), 101u);
    pad->UnregisterCallback(&events);

    Post(2, "pad", "127.0.0.5");
    ASSERT_TRUE(waitFor([&] { return Notices(IVK_EVENT_DISCONNECTED) == 1; }, 10000));
    EXPECT_FALSE(devices.IsConnected("WIFI\\ID_0"));
}

// The queue is this user's, left open to every user (by an older start, or
// the sender): the server closes it to others and drops what waits in it,
// which anyone may have written, before it reads the queue.
class IVKWiFiGamepadOpenQueueTest : public IVKWiFiGamepadTest {
protected:
    void SetUp() override {
        if (!getenv("ZV_PRIVATE_NAMESPACES")) GTEST_SKIP() << "needs a private network namespace (root)";
        std::filesystem::create_directories(root.path() + "/mtd_rwarea");
        const int open = msgget(ftok((root.path() + "/mtd_rwarea/").c_str(), 71), IPC_CREAT | 0666);
        ASSERT_GE(open, 0);
        struct {
            long type;
            char text[388];
        } waiting{1, "left over"};
        strncpy(waiting.text + 128, "127.0.0.9", 259);
        ASSERT_EQ(msgsnd(open, &waiting, sizeof waiting.text, 0), 0);
        IVKWiFiGamepadTest::SetUp();
    }
};

TEST_F(IVKWiFiGamepadOpenQueueTest, AQueueOfOursOpenToOthersIsClosedAndWhatWaitedDropped) {
    msqid_ds state{};
    ASSERT_EQ(msgctl(queue, IPC_STAT, &state), 0);
    EXPECT_EQ(state.msg_perm.mode & 0777, 0600u);
    // The queue is read in order: once the pad's departure is told, every
    // notice the waiting connect could have caused has been told too.
    Post(1, "pad", "127.0.0.5");
    Post(2, "left over", "127.0.0.9");
    Post(2, "pad", "127.0.0.5");
    ASSERT_TRUE(waitFor([&] { return Notices(IVK_EVENT_DISCONNECTED) >= 1; }, 10000));
    std::vector<std::pair<int, std::string>> told;
    for (const auto& call : application.calls()) told.emplace_back(call.event, call.uid);
    EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{{IVK_EVENT_CONNECTED, "WIFI\\ID_0"},
                                                              {IVK_EVENT_DISCONNECTED, "WIFI\\ID_0"}}))
        << "the waiting connect was taken";
}

TEST_F(IVKWiFiGamepadTest, AStopSaysSoOnce) {
    testing::internal::CaptureStderr();
    CGamepadUDPServer::DestroyInstance();
    const std::string said = testing::internal::GetCapturedStderr();
    size_t stops = 0;
    for (size_t at = said.find("Server is stopped"); at != std::string::npos;
         at = said.find("Server is stopped", at + 1))
        ++stops;
    EXPECT_EQ(stops, 1u) << said;
}

TEST_F(IVKWiFiGamepadTest, ABurstBeyondTheRingKeepsTheNewestEvents) {
    Post(1, "pad", "127.0.0.5");
    ASSERT_TRUE(waitFor([&] { return Notices(IVK_EVENT_CONNECTED) == 1; }, 10000));
    IIVKControllerDevice* pad = devices.CreateDevice("WIFI\\ID_0");
    ASSERT_NE(pad, nullptr);
    auto* ring = dynamic_cast<IVKWiFiControllerConnector*>(dynamic_cast<IVKDevice*>(pad)->m_connector);
    ASSERT_NE(ring, nullptr);
    const int phone = Phone("127.0.0.5");
    for (int i = 0; i < 300; ++i) SendEvent(phone, 3, 0, i);
    ASSERT_TRUE(waitFor([&] { return ring->m_GetDroppedCount() == 45; }, 10000)) << ring->m_GetDroppedCount();
    _IVKControllerEvent batch[256];
    int count = 2;
    EXPECT_EQ(pad->GetInputEventEx(batch, count), IVK_ERR_INVALID_PARAM) << "a gamepad reads three or more";
    count = 256;
    ASSERT_EQ(pad->GetInputEventEx(batch, count), IVK_OK);
    ASSERT_EQ(count, 255);
    EXPECT_EQ(batch[0].value, 45);
    EXPECT_EQ(batch[254].value, 299);
    EXPECT_EQ(pad->GetState(), "");
    EXPECT_EQ(pad->PlayFFEffect(20, 100), IVK_ERR_FAIL);
}

}  // namespace
