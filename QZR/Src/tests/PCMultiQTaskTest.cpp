#include <gtest/gtest.h>

#include <string>

#include "PCMultiQTask.h"
#include "QzrTestSupport.h"
#include "WaitFor.h"

namespace {

using qzrtest::EventFor;

typedef qzrtest::Recording<PCMultiQTask> RecordingMultiQTask;

using qzrtest::kPlain;
using qzrtest::ThreadsNamed;

class PCMultiQTaskTest : public testing::Test {
protected:
    static void SetUpTestSuite() { qzrtest::StartLibrary(); }
    void SetUp() override { ASSERT_EQ(task.Create("multiq", 30, 8192, 3), 1); }
    void TearDown() override {
        if (task.m_queues) task.Stop();
    }

    void Block() {
        PTEvent block = EventFor(&task, RecordingMultiQTask::kBlock);
        ASSERT_EQ(PCMultiQTask::Send(&block, false, false, 0), 1);
        ASSERT_TRUE(task.WaitBlocked());
    }

    RecordingMultiQTask task;
};

TEST_F(PCMultiQTaskTest, ALowerQueueIsServedFirst) {
    Block();
    PTEvent late = EventFor(&task, kPlain, 2);
    ASSERT_EQ(PCMultiQTask::Send(&late, false, false, 2), 1);
    PTEvent early = EventFor(&task, kPlain, 0);
    ASSERT_EQ(PCMultiQTask::Send(&early, false, false, 0), 1);
    task.Release();
    ASSERT_TRUE(task.WaitSeen(3));
    const auto seen = task.seen();
    EXPECT_EQ(seen[1].param1, 0u);
    EXPECT_EQ(seen[2].param1, 2u);
    EXPECT_TRUE(task.idles().empty());  // the multi-queue loop never idles
}

TEST_F(PCMultiQTaskTest, SendsThatCannotGo) {
    qzrtest::RecordingTask plain;
    ASSERT_EQ(plain.Create("plain", 0xFFFFFFFFu, 8192), 1);
    PTEvent toPlain = EventFor(&plain, kPlain);
    EXPECT_EQ(PCMultiQTask::Send(&toPlain, false, false, 0), 0);
    plain.Stop();
    PTEvent outside = EventFor(&task, kPlain);
    EXPECT_EQ(PCMultiQTask::Send(&outside, false, false, 3), 0);

    // A synchronous send from the task's own thread: at once with priority only.
    struct Results {
        int normal = -1, priority = -1;
    } results;
    auto trySelfSends = [](const PTEvent* event, const void* data) {
        Results* out = static_cast<Results*>(const_cast<void*>(data));
        PTEvent inner = EventFor(event->handler, kPlain);
        out->normal = PCMultiQTask::Send(&inner, true, false, 1);
        out->priority = PCMultiQTask::Send(&inner, true, true, 1);
        return true;
    };
    ASSERT_EQ(task.SetEventCallback(1, trySelfSends, nullptr, &results), 1);
    PTEvent user = EventFor(&task, PCTask::EVENT_USER);
    ASSERT_EQ(PCMultiQTask::Send(&user, true, false, 0), 1);
    EXPECT_EQ(results.normal, 0);
    EXPECT_EQ(results.priority, 1);
}

TEST_F(PCMultiQTaskTest, ClearQueueEmptiesOneQueueOfTheTasksOwnEvents) {
    Block();
    qzrtest::CountingHandler bound;
    ASSERT_EQ(bound.Create(&task), 1);
    for (unsigned int queue : {0u, 1u, 1u}) {
        PTEvent own = EventFor(&task, kPlain, queue);
        ASSERT_EQ(PCMultiQTask::Send(&own, false, queue == 1, queue), 1);
    }
    PTEvent other = EventFor(&bound, kPlain);
    ASSERT_EQ(PCMultiQTask::Send(&other, false, false, 1), 1);
    EXPECT_EQ(task.Size(), 0);
    EXPECT_EQ(task.Size(1, 2), 2);
    EXPECT_EQ(task.Size(1, 1), 1);
    EXPECT_EQ(task.Size(0, 0), 1);
    std::thread releaser([&] {
        while (task.Size(0, 2) == 0) std::this_thread::yield();  // the clear-queue event
        task.Release();
    });
    EXPECT_EQ(PCMultiQTask::ClearQueue(&task, 1, 5000), 1);
    releaser.join();
    unsigned int own = 99;
    EXPECT_EQ(task.m_queues[1]->Find(&task, &own), 0);
    EXPECT_EQ(own, 0u);
    ASSERT_TRUE(task.WaitSeen(3));  // block, clear queue, then queue 0's own event
    EXPECT_EQ(task.seen()[2].param1, 0u);
    // The other handler's event stays queued and reaches it; the handler
    // goes only after that delivery, which runs on the task's thread.
    EXPECT_TRUE(quorvex::test::waitFor([&] { return bound.events == 1; }));
    bound.Destroy();
}

TEST_F(PCMultiQTaskTest, TheExitEventEndsEveryNotifyThread) {
    EXPECT_TRUE(quorvex::test::waitFor([] { return ThreadsNamed("MQEventNotify") == 3; }));
    PTEvent exit = EventFor(&task, PCTask::EVENT_EXIT);
    ASSERT_EQ(PCMultiQTask::Send(&exit, true, true, 0), 1);
    EXPECT_EQ(task.m_queues, nullptr);
    // Their bodies have returned; the detached threads leave the kernel's
    // list a moment later.
    EXPECT_TRUE(quorvex::test::waitFor([] { return ThreadsNamed("MQEventNotify") == 0; }));
    task.Destroy();
    PCMultiQTask none;
    EXPECT_EQ(none.Create("none", 10, 8192, 0), 0);
}

}  // namespace
