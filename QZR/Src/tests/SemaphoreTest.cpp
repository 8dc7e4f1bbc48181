#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "PCMutex.h"
#include "PCSemaphore.h"
#include "PCThread.h"
#include "QzrTestSupport.h"
#include "WaitFor.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(PCSemaphore, TryPollsTakesAndTimesOut) {
    PCSemaphore semaphore;
    ASSERT_EQ(semaphore.Create(0), 1);
    EXPECT_EQ(semaphore.Try(0), 0);
    semaphore.Give();
    semaphore.Give();
    EXPECT_EQ(semaphore.Try(0), 1);
    EXPECT_EQ(semaphore.Try(0xFFFFFFFFu), 1);  // as Take: the second count
    EXPECT_EQ(semaphore.Try(0), 0);

    // The deadline's nanoseconds carry into its seconds for most start times.
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(semaphore.Try(250), 0);
    const long waited = quorvex::test::msSince(start);
    EXPECT_GE(waited, 250);
    EXPECT_LT(waited, 5000);
    semaphore.Destroy();
    EXPECT_EQ(semaphore.m_pRecord, nullptr);
}

TEST(PCSemaphore, AGiveBeforeTheTakeIsRemembered) {
    PCSemaphore semaphore;
    ASSERT_EQ(semaphore.Create(0), 1);
    semaphore.Give();
    semaphore.Take();
    semaphore.Destroy();
}

TEST(PCSemaphore, AGiveWakesAWaitingTry) {
    PCSemaphore semaphore;
    ASSERT_EQ(semaphore.Create(0), 1);
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = semaphore.Try(10000); });
    semaphore.Give();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    semaphore.Destroy();
}

TEST(PCMutex, IsRecursiveAndOnlyItsHolderUnlocks) {
    PCMutex mutex;
    ASSERT_EQ(mutex.Create(), 1);
    mutex.Lock();
    mutex.Lock();
    mutex.Unlock();
    auto heldElsewhere = [&] {
        bool taken = false;
        std::thread other([&] {
            taken = mutex.m_sem.Try(0) == 1;
            if (taken) mutex.m_sem.Give();
            mutex.Unlock();  // not the holder: changes nothing
        });
        other.join();
        return !taken;
    };
    EXPECT_TRUE(heldElsewhere());
    EXPECT_EQ(mutex.m_depth, 1);
    mutex.Unlock();
    EXPECT_FALSE(heldElsewhere());
    EXPECT_EQ(mutex.m_owner.load(), pthread_t{0});
    mutex.Destroy();
}

class BodyThread : public PCThread {
public:
    std::function<void()> body;
    void t_Main() override { body(); }
};

TEST(PCThread, NamesTheThreadWithItsFirst15Characters) {
    BodyThread thread;
    PCSemaphore done;
    ASSERT_EQ(done.Create(0), 1);
    std::string comm;
    thread.body = [&] {
        char name[16] = "";
        prctl(PR_GET_NAME, name, 0, 0, 0);
        comm = name;
        done.Give();
    };
    ASSERT_EQ(thread.Create("ABCDEFGHIJKLMNOPQRST", 4096), 1);  // a stack below the minimum: the default
    done.Take();
    thread.Destroy();
    EXPECT_EQ(comm, "ABCDEFGHIJKLMNO");
    EXPECT_STREQ(thread.m_name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(thread.m_thread.load(), static_cast<pthread_t>(-1));
    done.Destroy();
}

// A fixture that skips before its task is made still destroys it; a thread
// or semaphore never made returns at once, and so does a second Destroy.
TEST(PCThread, DestroyOfAThreadNeverMadeOrDestroyedTwiceReturnsAtOnce) {
    BodyThread never;
    never.Destroy();
    never.Destroy();
    PCSemaphore unmade;
    unmade.Take();
    EXPECT_EQ(unmade.Try(0), 0);
    EXPECT_EQ(unmade.Try(0xFFFFFFFFu), 0);
    unmade.Give();

    BodyThread twice;
    twice.body = [] {};
    ASSERT_EQ(twice.Create("twice", 8192), 1);
    twice.Destroy();
    twice.Destroy();
}

TEST(PCThread, DestroyWaitsForTheBodyFromOutsideAndReturnsAtOnceInside) {
    BodyThread outside;
    PCSemaphore started, finish;
    ASSERT_TRUE(started.Create(0) && finish.Create(0));
    std::atomic<bool> ended{false};
    outside.body = [&] {
        started.Give();
        finish.Take();
        ended = true;
    };
    ASSERT_EQ(outside.Create("outside", 8192), 1);
    started.Take();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finish.Give();
    });
    outside.Destroy();
    EXPECT_TRUE(ended.load());
    releaser.join();

    auto* inside = new BodyThread;
    inside->body = [&] {
        inside->Destroy();  // returns at once on the thread itself
        started.Give();
    };
    ASSERT_EQ(inside->Create("inside", 8192), 1);
    started.Take();
    // The body still ends normally: its exit semaphore is given.
    inside->m_exit.Take();
    EXPECT_EQ(inside->m_thread.load(), static_cast<pthread_t>(-1));
    inside->m_exit.Destroy();
    inside->m_start.Destroy();
    delete inside;
    started.Destroy();
    finish.Destroy();
}

TEST(PCThread, SetPriorityFollowsTheLevelTable) {
    BodyThread thread;
    PCSemaphore finish;
    ASSERT_EQ(finish.Create(0), 1);
    thread.body = [&] { finish.Take(); };
    ASSERT_EQ(thread.Create("priority", 8192), 1);
    EXPECT_EQ(thread.SetPriority(3), 0);
    EXPECT_EQ(thread.SetPriority(-1), 0);
    if (geteuid() == 0) {
        // Right after Create: waits until the thread reported its id.
        EXPECT_EQ(thread.SetPriority(0), 1);
        EXPECT_EQ(qzrtest::NiceOf(thread.m_tid.load()), -10);
    }
    EXPECT_EQ(thread.SetPriority(2), 1);
    EXPECT_EQ(qzrtest::NiceOf(thread.m_tid.load()), 10);
    EXPECT_EQ(thread.SetPriority(3), 0);
    EXPECT_EQ(qzrtest::NiceOf(thread.m_tid.load()), 10);
    finish.Give();
    thread.Destroy();
    finish.Destroy();
}

TEST(PCThreadSelf, SetPriorityChangesTheCallingThread) {
    int nice = 0;
    std::thread worker([&] {
        EXPECT_EQ(PCThreadSelf::SetPriority(2), 1);
        nice = qzrtest::NiceOf(static_cast<int>(gettid()));
        EXPECT_EQ(PCThreadSelf::SetPriority(7), 0);
    });
    worker.join();
    EXPECT_EQ(nice, 10);
}

}  // namespace
