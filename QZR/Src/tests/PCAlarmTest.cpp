#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PCAlarm.h"
#include "PCAlarmManager.h"
#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCTime.h"
#include "QzrTestSupport.h"
#include "WaitFor.h"

namespace {

using qzrtest::CountingHandler;
using qzrtest::EventFor;
using qzrtest::RecordingTask;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Runs code on the alarm manager's own thread, through its user-event
// callback.
void OnManagerThread(const std::function<void()>& code) {
    PCAlarmManager* manager = PCAlarm::m_pAlarmManager;
    auto run = [](const PTEvent*, const void* data) {
        (*static_cast<const std::function<void()>*>(data))();
        return true;
    };
    ASSERT_EQ(manager->SetEventCallback(1, run, nullptr, &code), 1);
    PTEvent event = EventFor(manager, PCTask::EVENT_USER);
    ASSERT_EQ(PCTask::Send(&event, true, true), 1);
    manager->SetEventCallback(1, nullptr, nullptr, nullptr);
}

class PCAlarmTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qzrtest::StartLibrary(); }
    void SetUp() override { ASSERT_EQ(client.Create("client", 0xFFFFFFFFu, 8192), 1); }
    void TearDown() override { client.Stop(); }

    // The alarm events the client saw for an alarm, as param2 values.
    std::vector<long> Firings(const PCAlarm& alarm) {
        std::vector<long> firings;
        for (const auto& seen : client.seen())
            if (seen.handler == &alarm) firings.push_back(seen.param2);
        return firings;
    }
    size_t FiringsSeen() {
        size_t count = 0;
        for (const auto& seen : client.seen())
            if (seen.type == 0 && seen.handler != &client) ++count;
        return count;
    }

    RecordingTask client;
};

// An alarm whose firings the client task records.
class RecordedAlarm : public PCAlarm {
public:
    explicit RecordedAlarm(RecordingTask* task) : m_task(task) {}
    bool t_OnAlarm(const PTEvent* event) override {
        ++alarms;
        m_task->Record(event);  // into the client's record, on its thread
        return false;
    }
    std::atomic<int> alarms{0};

private:
    RecordingTask* m_task;
};

TEST_F(PCAlarmTest, FiresCountTimesThenWaitsInTheInactiveList) {
    RecordedAlarm alarm(&client);
    ASSERT_EQ(alarm.Create(&client, 20, 3), 1);
    ASSERT_TRUE(client.WaitSeen(3));
    EXPECT_EQ(Firings(alarm), (std::vector<long>{0, 1, 2}));
    for (const auto& seen : client.seen()) EXPECT_EQ(seen.param1, 3u);
    CaptureStdout();
    EXPECT_EQ(PCAlarm::PrintAlarms(), 1);
    const std::string printed = GetCapturedStdout();
    const size_t inactive = printed.find(" [ PCAlarm: Not-Active Alarms ] ");
    ASSERT_NE(inactive, std::string::npos) << printed;
    const std::string line = "[  0]::  [" + std::string(10 - std::to_string(alarm.m_id).size(), ' ') +
                             std::to_string(alarm.m_id) +
                             ":         20ms  :          3/3           :          0ms]";
    EXPECT_NE(printed.find(line, inactive), std::string::npos) << printed;
    EXPECT_NE(printed.find("[t-"), std::string::npos);
    EXPECT_NE(printed.find("] -> [client]"), std::string::npos);
    alarm.Destroy();
    EXPECT_FALSE(alarm.IsArmed());
}

// An alarm that notes when it fired, on the client's thread.
class TimedAlarm : public PCAlarm {
public:
    bool t_OnAlarm(const PTEvent*) override {
        at = std::chrono::steady_clock::now();
        fired = true;
        return false;
    }
    std::chrono::steady_clock::time_point at;
    std::atomic<bool> fired{false};
};

// The manager looks at its timers after every event that reaches it: kept
// busy, it would fire an alarm whose start was rounded down to the whole
// millisecond up to 1 ms early. Short alarms, many times over, show that.
TEST_F(PCAlarmTest, ABusyManagerNeverFiresAnAlarmBeforeItsInterval) {
    for (int trial = 0; trial < 20; ++trial) {
        TimedAlarm alarm;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(alarm.Create(&client, 10, 1), 1);
        while (!alarm.fired.load() && quorvex::test::msSince(start) < 10000) OnManagerThread([] {});
        ASSERT_TRUE(alarm.fired.load()) << trial;
        EXPECT_GE(alarm.at - start, std::chrono::milliseconds(10))
            << "trial " << trial << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(alarm.at - start).count() << " us";
        alarm.Destroy();
    }
}

TEST_F(PCAlarmTest, IntervalFloorInfinityAndOverflow) {
    RecordedAlarm shortest(&client), infinite(&client), overflowing(&client);
    ASSERT_EQ(shortest.Create(&client, 0, 1), 1);
    ASSERT_EQ(infinite.Create(&client, 0xFFFFFFFFu, 5), 1);
    PCError::Set(0, 0);
    EXPECT_EQ(overflowing.Create(&client, 0x80000000u, 1), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_OVERFLOW);
    EXPECT_FALSE(overflowing.IsArmed());
    ASSERT_TRUE(client.WaitSeen(1));
    CaptureStdout();
    PCAlarm::PrintAlarms();
    const std::string printed = GetCapturedStdout();
    EXPECT_NE(printed.find(std::to_string(shortest.m_id) + ":         10ms"), std::string::npos) << printed;
    const size_t inactive = printed.find("Not-Active");
    const size_t infiniteLine = printed.find(std::to_string(infinite.m_id) + ": 4294967295ms");
    ASSERT_NE(infiniteLine, std::string::npos) << printed;
    EXPECT_GT(infiniteLine, inactive);
    EXPECT_EQ(infinite.alarms.load(), 0);
    shortest.Destroy();
    infinite.Destroy();
}

TEST_F(PCAlarmTest, AlarmsOfOneIntervalFireInTheOrderArmed) {
    RecordedAlarm first(&client), second(&client);
    ASSERT_EQ(first.Create(&client, 30, 1), 1);
    ASSERT_EQ(second.Create(&client, 30, 1), 1);
    ASSERT_TRUE(client.WaitSeen(2));
    const auto seen = client.seen();
    EXPECT_EQ(seen[0].handler, &first);
    EXPECT_EQ(seen[1].handler, &second);
    first.Destroy();
    second.Destroy();
}

TEST_F(PCAlarmTest, TheProcessHoldsAtMost2000Timers) {
    std::vector<std::unique_ptr<PCAlarm>> alarms;
    for (int i = 0; i < 2000; ++i) {
        alarms.emplace_back(new PCAlarm);
        ASSERT_EQ(alarms.back()->Create(&client, 0xFFFFFFFFu, 1), 1) << i;
    }
    PCAlarm extra;
    PCError::Set(0, 0);
    EXPECT_EQ(extra.Create(&client, 0xFFFFFFFFu, 1), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_OVERFLOW);
    EXPECT_FALSE(extra.IsArmed());
    alarms.back()->Destroy();
    EXPECT_EQ(extra.Create(&client, 0xFFFFFFFFu, 1), 1);
    extra.Destroy();
    for (auto& alarm : alarms)
        if (alarm->IsArmed()) alarm->Destroy();
}

TEST_F(PCAlarmTest, AtMostEightFirePerPassTheRestNext) {
    std::vector<std::unique_ptr<CountingHandler>> handlers;
    PCOrderedTimerList list;
    const unsigned long now = PCTime::Tick();
    for (unsigned int i = 0; i < 10; ++i) {
        handlers.emplace_back(new CountingHandler);
        ASSERT_EQ(handlers.back()->Create(&client), 1);
        PTTimerNode* node = new PTTimerNode{};
        node->data = &node->record;
        node->record.id = i + 1;
        node->record.start = now - 50;
        node->record.interval = 20;
        node->record.baseCount = 1;
        node->record.handler = handlers.back().get();
        list.AddOrdered(node);
    }
    PTTimerNode* fired[8] = {};
    EXPECT_EQ(list.FireTimers(fired, 8, now), 8u);
    EXPECT_EQ(list.m_count, 2);
    EXPECT_EQ(fired[0]->data->id, 1u);  // first armed, first fired
    EXPECT_EQ(fired[7]->data->progressCount, 1u);
    for (PTTimerNode*& node : fired) delete node;
    EXPECT_EQ(list.FireTimers(fired, 8, now), 2u);
    EXPECT_EQ(list.m_first, nullptr);
    EXPECT_EQ(list.m_last, nullptr);
    delete fired[0];
    delete fired[1];
    EXPECT_TRUE(qzrtest::Drain(client));
    for (auto& handler : handlers) {
        EXPECT_EQ(handler->events.load(), 1);
        handler->Destroy();
    }
}

TEST_F(PCAlarmTest, TenDueTogetherAllFire) {
    std::vector<std::unique_ptr<RecordedAlarm>> alarms;
    // The manager is held busy while all ten fall due.
    OnManagerThread([&] {
        for (int i = 0; i < 10; ++i) {
            alarms.emplace_back(new RecordedAlarm(&client));
        }
    });
    for (auto& alarm : alarms) ASSERT_EQ(alarm->Create(&client, 20, 1), 1);
    OnManagerThread([] { PCTime::Sleep(60); });
    ASSERT_TRUE(client.WaitSeen(10));
    for (auto& alarm : alarms) EXPECT_EQ(alarm->alarms.load(), 1);
    for (auto& alarm : alarms) alarm->Destroy();
}

TEST_F(PCAlarmTest, DestroyDropsFiringsAlreadyQueued) {
    RecordedAlarm alarm(&client);
    PTEvent block = EventFor(&client, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(client.WaitBlocked());
    ASSERT_EQ(alarm.Create(&client, 10, 0xFFFFFFFFu), 1);
    unsigned int queued = 0;
    while (client.Find(&alarm, &queued), queued < 2) PCTime::Sleep(5);
    alarm.Destroy();
    EXPECT_FALSE(alarm.IsArmed());
    EXPECT_EQ(client.Find(&alarm, &queued), 0);
    client.Release();
    EXPECT_TRUE(qzrtest::Drain(client));
    EXPECT_EQ(alarm.alarms.load(), 0);
}

// A firing whose task's queue is full waits and goes later: none is lost.
TEST_F(PCAlarmTest, AFiringThatFindsTheQueueFullIsSentLater) {
    RecordedAlarm alarm(&client);
    PTEvent block = EventFor(&client, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(client.WaitBlocked());
    for (int i = 0; i < 256; ++i) {
        PTEvent filler = EventFor(&client, 0x7200);
        ASSERT_EQ(PCTask::Send(&filler, false, false), 1);
    }
    ASSERT_EQ(alarm.Create(&client, 10, 3), 1);
    PCTime::Sleep(60);  // several firings fall due against the full queue
    client.Release();
    ASSERT_TRUE(client.WaitSeen(1 + 256 + 3));
    EXPECT_EQ(Firings(alarm), (std::vector<long>{0, 1, 2}));
    alarm.Destroy();
}

TEST_F(PCAlarmTest, ResetStartsAgainAndRequiresAnArmedAlarm) {
    RecordedAlarm alarm(&client);
    PCError::Set(0, 0);
    EXPECT_EQ(alarm.Reset(20, 1), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID);
    ASSERT_EQ(alarm.Create(&client, 10, 1), 1);
    ASSERT_TRUE(client.WaitSeen(1));
    ASSERT_EQ(alarm.Reset(10, 2), 1);
    ASSERT_TRUE(client.WaitSeen(3));
    EXPECT_EQ(Firings(alarm), (std::vector<long>{0, 0, 1}));
    EXPECT_EQ(alarm.Reset(0x90000000u, 1), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_OVERFLOW);
    alarm.Destroy();
    EXPECT_EQ(alarm.Create(&client, 10, 1), 1);  // a destroyed alarm may be armed again
    alarm.Destroy();
    PCError::Set(0, 0);
    alarm.Destroy();
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID);
}

bool FirstSays(const PTEvent*, const void* data) {
    ++static_cast<std::atomic<int>*>(const_cast<void*>(data))[0];
    return true;
}

bool SecondCounts(const PTEvent*, const void* data) {
    ++static_cast<std::atomic<int>*>(const_cast<void*>(data))[1];
    return false;
}

TEST_F(PCAlarmTest, CallbacksOfTypeZeroOnly) {
    RecordedAlarm alarm(&client);
    std::atomic<int> counts[2] = {{0}, {0}};
    PCError::Set(0, 0);
    EXPECT_EQ(alarm.SetEventCallback(0, FirstSays, SecondCounts, counts), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID);  // not armed yet
    ASSERT_EQ(alarm.Create(&client, 10, 2), 1);
    EXPECT_EQ(alarm.SetEventCallback(1, FirstSays, SecondCounts, counts), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
    ASSERT_EQ(alarm.SetEventCallback(0, FirstSays, SecondCounts, counts), 1);
    PCAlarm::PTAlarmCallback first = nullptr;
    ASSERT_EQ(alarm.GetEventCallback(0, &first, nullptr, nullptr), 1);
    EXPECT_EQ(first, &FirstSays);
    while (counts[1].load() < 2) PCTime::Sleep(5);
    EXPECT_EQ(counts[0].load(), 2);
    EXPECT_EQ(alarm.alarms.load(), 0);  // the first callback's true suppressed t_OnAlarm
    alarm.Destroy();
}

TEST_F(PCAlarmTest, IdsSkipThoseInUseOnceTheCounterWrapped) {
    PCAlarm a, b, c;
    ASSERT_EQ(a.Create(&client, 0xFFFFFFFFu, 1), 1);
    PCAlarmManager* manager = PCAlarm::m_pAlarmManager;
    const unsigned int inUse = a.m_id;
    OnManagerThread([&] {
        manager->m_idCounter = inUse - 1;
        manager->m_wrapped = true;
    });
    ASSERT_EQ(b.Create(&client, 0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(b.m_id, inUse + 1);
    OnManagerThread([&] {
        manager->m_idCounter = 0xFFFFFFFFu;
        manager->m_wrapped = false;
    });
    ASSERT_EQ(c.Create(&client, 0xFFFFFFFFu, 1), 1);
    EXPECT_NE(c.m_id, 0u);
    EXPECT_NE(c.m_id, a.m_id);
    EXPECT_NE(c.m_id, b.m_id);
    EXPECT_TRUE(manager->m_wrapped);
    a.Destroy();
    b.Destroy();
    c.Destroy();
}

TEST_F(PCAlarmTest, RequestsFromTheManagersOwnThreadFail) {
    PCAlarm alarm;
    int created = -1, error = -1;
    OnManagerThread([&] {
        created = alarm.Create(&client, 10, 1);
        error = PCError::Num();
    });
    EXPECT_EQ(created, 0);
    EXPECT_EQ(error, PCErrorNumber::ERROR_AGAIN);
    EXPECT_FALSE(alarm.IsArmed());
}

TEST_F(PCAlarmTest, ASecondManagerIsRefused) {
    CaptureStdout();
    EXPECT_EQ(PCAlarm::Initialize(), 0);
    EXPECT_NE(GetCapturedStdout().find("- !m_pAlarmManager\n"), std::string::npos);
}

// Reset and Destroy from other threads while the alarm fires.
TEST_F(PCAlarmTest, ResetAndDestroyWhileFiring) {
    RecordedAlarm alarm(&client);
    ASSERT_EQ(alarm.Create(&client, 10, 0xFFFFFFFFu), 1);
    std::thread resetter([&] {
        for (int i = 0; i < 20; ++i) {
            alarm.Reset(10, 0xFFFFFFFFu);
            PCTime::Sleep(3);
        }
    });
    for (int i = 0; i < 10; ++i) {
        PCTime::Sleep(7);
        alarm.SetEventCallback(0, nullptr, nullptr, nullptr);
    }
    resetter.join();
    alarm.Destroy();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(alarm.Create(&client, 10, 0xFFFFFFFFu), 1);
        PCTime::Sleep(15);
        alarm.Destroy();
    }
    EXPECT_FALSE(alarm.IsArmed());
}

}  // namespace
