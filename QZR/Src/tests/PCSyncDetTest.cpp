#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "PCSyncDet.h"
#include "QzrTestSupport.h"
#include "WaitFor.h"

namespace {

using qzrtest::EventFor;
using qzrtest::RecordingTask;

class PCSyncDetTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qzrtest::StartLibrary(); }
};

TEST_F(PCSyncDetTest, The65thSenderIsNotRecordedAndAFreedSlotIsReused) {
    RecordingTask task;
    ASSERT_EQ(task.Create("receiver", 0xFFFFFFFFu, 8192), 1);
    const PTEvent event = EventFor(&task, 0x7000);
    int slots[64];
    for (int i = 0; i < 64; ++i) {
        slots[i] = PCSyncDet::PCTaskSyncMonitoring(pthread_self(), &event);
        ASSERT_EQ(slots[i], i);
    }
    EXPECT_EQ(PCSyncDet::PCTaskSyncMonitoring(pthread_self(), &event), -1);
    PCSyncDet::Remove(17);
    PCSyncDet::Remove(40);
    EXPECT_EQ(PCSyncDet::PCTaskSyncMonitoring(pthread_self(), &event), 17);

    PCSyncDet::PTDataMember member{};
    unsigned long waited = 12345;
    ASSERT_TRUE(PCSyncDet::FindBlocker(pthread_self(), &member, &waited));
    EXPECT_STREQ(member.receiverName, "receiver");
    EXPECT_EQ(member.receiverHandle, static_cast<unsigned long>(task.m_thread.load()));
    EXPECT_LT(waited, 10000u);
    for (int i = 0; i < 64; ++i)
        if (i != 40) PCSyncDet::Remove(i);
    task.Stop();
}

// A sender's wait is whole milliseconds of the time it has really waited:
// read many times over a few milliseconds, it never passes the time since
// before the sender was recorded, whatever point of a millisecond that was.
TEST_F(PCSyncDetTest, AWaitIsNeverReportedLongerThanItIs) {
    RecordingTask task;
    ASSERT_EQ(task.Create("receiver", 0xFFFFFFFFu, 8192), 1);
    const PTEvent event = EventFor(&task, 0x7000);
    for (int trial = 0; trial < 20; ++trial) {
        const auto start = std::chrono::steady_clock::now();
        const int slot = PCSyncDet::PCTaskSyncMonitoring(pthread_self(), &event);
        ASSERT_GE(slot, 0);
        bool sound = true;
        while (sound && quorvex::test::msSince(start) < 3) {
            unsigned long waited = 0;
            sound = PCSyncDet::FindBlocker(pthread_self(), nullptr, &waited);
            const auto since = static_cast<unsigned long>(quorvex::test::msSince(start));
            sound = sound && waited <= since;
            EXPECT_TRUE(sound) << "trial " << trial << ": " << waited << " ms after " << since << " ms";
        }
        PCSyncDet::Remove(slot);
    }
    task.Stop();
}

TEST_F(PCSyncDetTest, FindBlockerOfAThreadThatDoesNotWait) {
    PCSyncDet::PTDataMember member{};
    std::strcpy(member.receiverName, "untouched");
    unsigned long waited = 7;
    EXPECT_FALSE(PCSyncDet::FindBlocker(pthread_self(), &member, &waited));
    EXPECT_STREQ(member.receiverName, "untouched");
    EXPECT_EQ(waited, 7u);
}

TEST_F(PCSyncDetTest, ABlockedSenderIsListedWhileItWaits) {
    RecordingTask task;
    ASSERT_EQ(task.Create("slowtask", 0xFFFFFFFFu, 8192), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(task.WaitBlocked());
    std::atomic<pthread_t> senderHandle{0};
    std::thread sender([&] {
        senderHandle = pthread_self();
        pthread_setname_np(pthread_self(), "blockedsender");
        PTEvent event = EventFor(&task, 0x7000);
        PCTask::Send(&event, true, false);
    });
    PCSyncDet::PTDataMember member{};
    while (senderHandle.load() == 0 || !PCSyncDet::FindBlocker(senderHandle.load(), &member, nullptr))
        std::this_thread::yield();
    EXPECT_STREQ(member.receiverName, "slowtask");

    testing::internal::CaptureStdout();
    PCSyncDet::DumpBlockers(0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("# 1 blockedsender "), std::string::npos) << printed;
    EXPECT_NE(printed.find("   slowtask         0x"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("# 2 "), std::string::npos);
    testing::internal::CaptureStdout();
    PCSyncDet::DumpBlockers(60000);  // nobody has waited a minute
    printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("# 1 "), std::string::npos) << printed;
    EXPECT_NE(printed.find(
                  "#                  TASK LIST (waiting on PCTask::Send(Sync) )                      #\n"),
              std::string::npos);
    EXPECT_EQ(printed.substr(0, 85), "#" + std::string(82, '=') + "#\n");

    task.Release();
    sender.join();
    EXPECT_FALSE(PCSyncDet::FindBlocker(senderHandle.load(), &member, nullptr));
    task.Stop();
}

}  // namespace
