#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "PCArchive.h"
#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCTask.h"
#include "PCTaskList.h"
#include "QzrTestSupport.h"
#include "WaitFor.h"

namespace {

using qzrtest::CountingHandler;
using qzrtest::EventFor;
using qzrtest::RecordingTask;
using Clock = std::chrono::steady_clock;

using qzrtest::kPlain;

class PCTaskTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qzrtest::StartLibrary(); }
};

TEST_F(PCTaskTest, IdlesOncePerWaitTimeAndNeverWithoutOne) {
    RecordingTask periodic, patient;
    ASSERT_EQ(periodic.Create("periodic", 40, 8192), 1);
    ASSERT_EQ(patient.Create("patient", 0xFFFFFFFFu, 8192), 1);
    ASSERT_TRUE(periodic.WaitIdles(4));
    const auto idles = periodic.idles();
    for (size_t i = 1; i < idles.size(); ++i)
        EXPECT_GE(idles[i] - idles[i - 1], std::chrono::milliseconds(40));
    periodic.Stop();
    EXPECT_FALSE(patient.WaitIdles(1, 150));
    patient.Stop();
}

class RefusingTask : public PCTask {
public:
    std::atomic<bool> destroyed{false};
    PCSemaphore ended;
    bool t_Create() override {
        ended.Give();
        return false;
    }
    void t_Destroy() override { destroyed = true; }
};

TEST_F(PCTaskTest, ATaskWhoseCreateHookRefusesEndsAtOnceButStaysListed) {
    RefusingTask task;
    ASSERT_EQ(task.ended.Create(0), 1);
    ASSERT_EQ(task.Create("refusing", 1000, 8192), 1);
    task.ended.Take();
    task.m_exit.Take();  // the body returned
    task.m_exit.Give();
    EXPECT_FALSE(task.m_bRunning.load());
    EXPECT_FALSE(task.destroyed.load());
    {
        PCMutexLock hold(*PCTaskList::m_pTaskList);
        EXPECT_EQ(PCTaskList::m_pTaskList->Find(static_cast<PCTask*>(&task)), 1);
    }
    task.Destroy();
    {
        PCMutexLock hold(*PCTaskList::m_pTaskList);
        EXPECT_EQ(PCTaskList::m_pTaskList->Find(static_cast<PCTask*>(&task)), 0);
    }
    task.ended.Destroy();
}

TEST_F(PCTaskTest, AnExitEventEndsTheLoopAfterWhatCameBefore) {
    RecordingTask task;
    ASSERT_EQ(task.Create("exiting", 0xFFFFFFFFu, 8192), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    ASSERT_EQ(PCTask::Send(&block, false, false), 1);
    ASSERT_TRUE(task.WaitBlocked());
    for (unsigned long i = 1; i <= 3; ++i) {
        PTEvent event = EventFor(&task, kPlain, i);
        ASSERT_EQ(PCTask::Send(&event, false, false), 1);
    }
    PTEvent exit = EventFor(&task, PCTask::EVENT_EXIT);
    ASSERT_EQ(PCTask::Send(&exit, false, false), 1);
    PTEvent late = EventFor(&task, kPlain, 4);
    ASSERT_EQ(PCTask::Send(&late, false, false), 1);
    task.Release();
    task.m_exit.Take();  // the loop ended
    task.m_exit.Give();
    const auto seen = task.seen();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[4].type, PCTask::EVENT_EXIT);
    EXPECT_EQ(seen[3].param1, 3u);
    EXPECT_EQ(task.Size(0), 1);  // the late event was never handled
    task.Destroy();
}

bool Suppress(const PTEvent*, const void* data) {
    ++*static_cast<int*>(const_cast<void*>(data));
    return true;
}

bool After(const PTEvent*, const void* data) {
    *static_cast<int*>(const_cast<void*>(data)) += 100;
    return false;
}

class CountingUserTask : public PCTask {
public:
    int users = 0;
    int t_OnUser(const PTEvent*) override {
        ++users;
        return 0;
    }
};

TEST_F(PCTaskTest, CallbacksWrapTheHandlings) {
    CountingUserTask task;
    ASSERT_EQ(task.Create("callbacks", 0xFFFFFFFFu, 8192), 1);
    int calls = 0;
    PCError::Set(0, 0);
    EXPECT_EQ(task.SetEventCallback(2, Suppress, After, &calls), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
    EXPECT_EQ(task.SetEventCallback(4, Suppress, After, &calls), 0);
    EXPECT_EQ(task.GetEventCallback(2, nullptr, nullptr, nullptr), 0);

    const PTEvent user = EventFor(&task, PCTask::EVENT_USER);
    EXPECT_EQ(task.OnUser(&user), 0);  // the hook alone
    EXPECT_EQ(task.users, 1);
    ASSERT_EQ(task.SetEventCallback(1, Suppress, After, &calls), 1);
    EXPECT_EQ(task.OnUser(&user), 1);  // the pre-callback's true, or'ed with the post-callback's false
    EXPECT_EQ(task.users, 1);          // suppressed
    EXPECT_EQ(calls, 101);
    ASSERT_EQ(task.SetEventCallback(1, nullptr, After, &calls), 1);
    EXPECT_EQ(task.OnUser(&user), 0);
    EXPECT_EQ(task.users, 2);
    PCTask::PTEventCallback pre = Suppress, post = nullptr;
    const void* data = nullptr;
    ASSERT_EQ(task.GetEventCallback(1, &pre, &post, &data), 1);
    EXPECT_EQ(pre, nullptr);
    EXPECT_EQ(post, &After);
    EXPECT_EQ(data, &calls);
    PTEvent exit = EventFor(&task, PCTask::EVENT_EXIT);
    PCTask::Send(&exit, false, true);
    task.Destroy();
}

// Sends to itself from its own handler and keeps what the sends gave.
class SelfSendingTask : public RecordingTask {
public:
    static const unsigned long kTrigger = 0x7100;
    static const unsigned long kInner = 0x7101;
    std::atomic<int> priorityResult{-1}, normalResult{-1};
    std::atomic<bool> innerRanBeforeReturn{false};
    std::atomic<int> innerRuns{0};
    int t_OnEvent(const PTEvent* event) override {
        if (event->type == kInner) {
            ++innerRuns;
            return 1;
        }
        if (event->type == kTrigger) {
            PTEvent inner = EventFor(this, kInner);
            priorityResult = PCTask::Send(&inner, true, true);
            innerRanBeforeReturn = innerRuns.load() == 1;
            normalResult = PCTask::Send(&inner, true, false);
        }
        return RecordingTask::t_OnEvent(event);
    }
};

TEST_F(PCTaskTest, ASynchronousSendToItselfRunsAtOnceOnlyWithPriority) {
    SelfSendingTask task;
    ASSERT_EQ(task.Create("selfsend", 0xFFFFFFFFu, 8192), 1);
    testing::internal::CaptureStdout();
    PTEvent trigger = EventFor(&task, SelfSendingTask::kTrigger);
    ASSERT_EQ(PCTask::Send(&trigger, true, false), 1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(task.priorityResult.load(), 1);
    EXPECT_TRUE(task.innerRanBeforeReturn.load());
    EXPECT_EQ(task.normalResult.load(), 0);
    EXPECT_EQ(task.innerRuns.load(), 1);
    EXPECT_NE(printed.find("Assertion failed: QZR/Src/PCTask (905) - priority\n"), std::string::npos)
        << printed;
    task.Stop();
}

TEST_F(PCTaskTest, APingToABusyTaskTimesOutAndTheLateAnswerFreesThePair) {
    RecordingTask task;
    ASSERT_EQ(task.Create("busy", 0xFFFFFFFFu, 8192), 1);
    EXPECT_EQ(PCTask::Ping(&task, 5000), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(task.WaitBlocked());
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(PCTask::Ping(&task, 50), 0);
    const long waited = quorvex::test::msSince(start);
    EXPECT_GE(waited, 50);
    EXPECT_LT(waited, 5000);
    const size_t before = task.seen().size();
    task.Release();
    ASSERT_TRUE(task.WaitSeen(before + 1));  // the late ping, answered without blocking
    EXPECT_EQ(task.seen().back().type, PCTask::EVENT_PING);
    EXPECT_EQ(PCTask::Ping(&task, 5000), 1);
    task.Stop();
    EXPECT_EQ(PCTask::Ping(&task, 50), 0);  // no longer listed
}

class PingingTask : public RecordingTask {
public:
    std::atomic<int> ownPing{-1};
    int t_OnEvent(const PTEvent* event) override {
        if (event->type == kPlain) ownPing = Ping(10000);
        return RecordingTask::t_OnEvent(event);
    }
};

TEST_F(PCTaskTest, PingOnTheTasksOwnThreadGivesNothingAtOnce) {
    PingingTask task;
    ASSERT_EQ(task.Create("pinger", 0xFFFFFFFFu, 8192), 1);
    PTEvent event = EventFor(&task, kPlain);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(PCTask::Send(&event, true, false), 1);
    EXPECT_EQ(task.ownPing.load(), 0);
    EXPECT_LT(quorvex::test::msSince(start), 5000);
    task.Stop();
}

TEST_F(PCTaskTest, ClearQueueRemovesOnlyTheTasksOwnEvents) {
    RecordingTask task;
    ASSERT_EQ(task.Create("clearing", 0xFFFFFFFFu, 8192), 1);
    CountingHandler bound;
    ASSERT_EQ(bound.Create(&task), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(task.WaitBlocked());
    for (int i = 0; i < 20; ++i) {
        PTEvent own = EventFor(&task, PCTask::EVENT_USER);
        ASSERT_EQ(PCTask::Send(&own, false, false), 1);
    }
    PTEvent other = EventFor(&bound, kPlain);
    ASSERT_EQ(PCTask::Send(&other, false, false), 1);
    std::thread releaser([&] {
        while (task.Size(2) == 0) std::this_thread::yield();  // the clear-queue event is queued
        task.Release();
    });
    EXPECT_EQ(PCTask::ClearQueue(&task, 5000), 1);
    releaser.join();
    unsigned int own = 99;
    EXPECT_EQ(task.Find(&task, &own), 0);
    EXPECT_EQ(own, 0u);
    // The other handler's event stayed and runs.
    EXPECT_TRUE(qzrtest::Drain(task));
    EXPECT_EQ(bound.events.load(), 1);
    for (const auto& seen : task.seen()) EXPECT_NE(seen.type, PCTask::EVENT_USER);
    bound.Destroy();
    task.Stop();
}

TEST_F(PCTaskTest, TheTaskListFindsNamesCutTo15) {
    RecordingTask task;
    ASSERT_EQ(task.Create("ABCDEFGHIJKLMNOPQRST", 0xFFFFFFFFu, 8192), 1);
    EXPECT_STREQ(task.m_name, "ABCDEFGHIJKLMNO");
    // Named as soon as it exists, whether or not it has run yet.
    EXPECT_EQ(qzrtest::ThreadsNamed("ABCDEFGHIJKLMNO"), 1);
    EXPECT_EQ(PCTaskList::Find("ABCDEFGHIJKLMNOPQRST"), 0);
    {
        PCMutexLock hold(*PCTaskList::m_pTaskList);
        ASSERT_EQ(PCTaskList::Find("ABCDEFGHIJKLMNO"), 1);
        EXPECT_EQ(PCTaskList::m_pTaskList->Data(), static_cast<PCTask*>(&task));
    }
    task.m_tidReady.Take();
    task.m_tidReady.Give();
    EXPECT_EQ(qzrtest::TaskFile(task.m_tid.load(), "comm"), "ABCDEFGHIJKLMNO");
    task.Stop();

    PCList* listed = PCTaskList::m_pTaskList;
    PCList empty;
    ASSERT_EQ(empty.Create(), 1);
    PCTaskList::m_pTaskList = &empty;
    EXPECT_EQ(PCTaskList::Find("PCAlarmManager"), 0);
    PCTaskList::m_pTaskList = listed;
    empty.Destroy();
    EXPECT_EQ(PCTaskList::Find("PCAlarmManager"), 1);
}

TEST_F(PCTaskTest, FindByNameHoldsTheListAgainstConcurrentTasks) {
    std::atomic<bool> done{false};
    std::thread finder([&] {
        while (!done) PCTaskList::Find("no such task");
    });
    for (int i = 0; i < 20; ++i) {
        RecordingTask task;
        ASSERT_EQ(task.Create("churn", 0xFFFFFFFFu, 8192), 1);
        task.Stop();
    }
    done = true;
    finder.join();
}

TEST_F(PCTaskTest, SendsToUnboundHandlersFail) {
    RecordingTask task;
    ASSERT_EQ(task.Create("unbinding", 0xFFFFFFFFu, 8192), 1);
    PCHandler never;
    PTEvent event = EventFor(&never, kPlain);
    EXPECT_EQ(PCTask::Send(&event, true, false), 0);  // no task

    // Queued while bound, unbound before it ran: the sender hears of it.
    PCHandler bound;
    ASSERT_EQ(bound.Create(&task), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(task.WaitBlocked());
    std::atomic<int> result{-1}, error{-1};
    std::thread sender([&] {
        PTEvent late = EventFor(&bound, kPlain);
        result = PCTask::Send(&late, true, false);
        error = PCError::Num();
    });
    while (task.Size(0) == 0) std::this_thread::yield();
    bound.m_created = 0;  // unbound, its event still queued
    task.Release();
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(error.load(), PCErrorNumber::DEAD_OBJECT);
    bound.Destroy();
    task.Stop();
}

TEST_F(PCTaskTest, AHandlerOfAnotherProcessIsReachedOnlyThroughTheDriver) {
    // In single-process mode a proxy handler gets nothing, and a form-1
    // event's archive is freed all the same.
    PCHandler remote(QZR0400::PCBinder_SP<QZR0400::PCBinder>(new QZR0400::PCBinder(5)));
    EXPECT_FALSE(remote.FlagCreate());
    EXPECT_EQ(remote.Task(), nullptr);
    EXPECT_EQ(remote.Create(nullptr), 0);
    PTEvent event = EventFor(&remote, kPlain);
    EXPECT_EQ(PCTask::Send(&event, true, false), 0);
    EXPECT_EQ(PCTask::SendAsync(&event, false), 0);
    struct Nothing : QZR0400::PISerializable {
        int Serialize(QZR0400::PCArchive& archive) override { return archive.parcel.WriteInt32(7); }
        int Deserialize(QZR0400::PCArchive&) override { return 0; }
    } nothing;
    ASSERT_EQ(event.WriteSerializable(&nothing, 1, 2, 3), 0);
    EXPECT_EQ(PCTask::Send(&event, true, false), 0);
    EXPECT_EQ(event.param1, 0ul);

    // A native handler answers another code than the event code with
    // nothing, and refuses events without an IPC caller to check.
    PCHandler local;
    QZR0400::PCBinder_SP<QZR0400::PCBinder> binder = local.AsBinder();
    QZR0400::PCParcel data, reply;
    data.WriteInt32(0x20001);
    EXPECT_EQ(binder.ptr->TransactNative(5, data, &reply), 0);
    EXPECT_EQ(reply.DataSize(), 0u);
    EXPECT_EQ(binder.ptr->TransactNative(0, data, &reply), 0);
    EXPECT_FALSE(reply.ReadBool());
    EXPECT_EQ(reply.ReadInt32(), PCErrorNumber::PERMISSION_DENIED);
}

TEST_F(PCTaskTest, DestroyReleasesSendersBlockedOnTheTask) {
    RecordingTask task;
    ASSERT_EQ(task.Create("abandoned", 0xFFFFFFFFu, 8192), 1);
    PTEvent block = EventFor(&task, RecordingTask::kBlock);
    PCTask::Send(&block, false, false);
    ASSERT_TRUE(task.WaitBlocked());
    std::atomic<int> dead{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 3; ++i)
        senders.emplace_back([&] {
            PTEvent event = EventFor(&task, kPlain);
            if (PCTask::Send(&event, true, false) == 0 && PCError::Num() == PCErrorNumber::DEAD_OBJECT)
                ++dead;
        });
    while (task.Size(1) < 3) std::this_thread::yield();
    PTEvent exit = EventFor(&task, PCTask::EVENT_EXIT);
    PCTask::Send(&exit, false, true);  // ahead of the blocked senders' events
    task.Release();
    task.Destroy();
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(dead.load(), 3);
}

// Synchronous sends back and forth between two tasks.
class EchoTask : public RecordingTask {
public:
    PCTask* peer = nullptr;
    std::atomic<int> answered{0};
    int t_OnEvent(const PTEvent* event) override {
        if (event->type == kPlain && peer) {
            PTEvent reply = EventFor(peer, kPlain + 2);
            if (PCTask::Send(&reply, true, false)) ++answered;
            return 1;
        }
        return RecordingTask::t_OnEvent(event);
    }
};

TEST_F(PCTaskTest, SynchronousSendsBetweenTasks) {
    EchoTask left, right;
    ASSERT_EQ(left.Create("left", 0xFFFFFFFFu, 8192), 1);
    ASSERT_EQ(right.Create("right", 0xFFFFFFFFu, 8192), 1);
    left.peer = &right;
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                PTEvent event = EventFor(&left, kPlain);
                EXPECT_EQ(PCTask::Send(&event, true, i % 2 == 0), 1);
            }
        });
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(left.answered.load(), 300);
    left.Stop();
    right.Stop();
}

}  // namespace
