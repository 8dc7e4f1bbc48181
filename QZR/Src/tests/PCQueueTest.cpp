#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "PCArchive.h"
#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCHandler.h"
#include "PCQueue.h"
#include "QzrTestSupport.h"

namespace {

using qzrtest::EventFor;

class PCQueueTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(queue.Create(), 1); }
    void TearDown() override { queue.Destroy(); }

    // The next event as the owning task takes it, answering a synchronous
    // sender as handled.
    bool Take(PTEvent* event) {
        if (!queue.GetSync(event, 0, false)) return false;
        PCQueue::ReleaseSender(*event, true);
        return true;
    }

    PCQueue queue;
    PCHandler first, second;
};

TEST_F(PCQueueTest, The257thNormalPutFailsWhilePriorityStillGoes) {
    for (int i = 0; i < 256; ++i) {
        PTEvent event = EventFor(&first, 10, static_cast<unsigned long>(i));
        ASSERT_EQ(queue.Put(&event, false), 1) << i;
    }
    PCError::Set(0, 0);
    PTEvent event = EventFor(&first, 10, 256);
    EXPECT_EQ(queue.Put(&event, false), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_NORMAL_QUEUE_FULL);
    EXPECT_EQ(queue.Put(&event, true), 1);
    EXPECT_EQ(queue.Size(1), 256);
    EXPECT_EQ(queue.Size(2), 1);
    EXPECT_EQ(queue.Size(0), 257);
    unsigned int found = 0;
    EXPECT_EQ(queue.Find(&first, &found), 1);
    EXPECT_EQ(found, 257u);  // a full ring counts all of its 256
}

TEST_F(PCQueueTest, PriorityComesFirstThenEachRingInOrder) {
    for (unsigned long i = 0; i < 10; ++i) {
        PTEvent event = EventFor(&first, 10, i);
        queue.Put(&event, false);
    }
    PTEvent urgent = EventFor(&first, 11, 99);
    queue.Put(&urgent, true);
    PTEvent event;
    ASSERT_TRUE(Take(&event));
    EXPECT_EQ(event.param1, 99u);
    for (unsigned long i = 0; i < 10; ++i) {
        ASSERT_TRUE(Take(&event));
        EXPECT_EQ(event.param1, i);
    }
    EXPECT_EQ(queue.GetSync(&event, 0, false), 0);  // empty: at once
}

TEST_F(PCQueueTest, ASynchronousPutReturnsOnceHandled) {
    std::atomic<int> result{-1};
    std::thread sender([&] {
        PTEvent event = EventFor(&first, 12);
        result = queue.PutSync(&event, true, false);
    });
    PTEvent event;
    ASSERT_EQ(queue.GetSync(&event, 10000, false), 1);
    ASSERT_NE(event.syncSemaphore, nullptr);
    EXPECT_EQ(result.load(), -1);  // still waiting for the handling
    PCQueue::ReleaseSender(event, true);
    sender.join();
    EXPECT_EQ(result.load(), 1);
}

// A synchronous put that is removed instead of handled must not read as
// success to its sender.
TEST_F(PCQueueTest, ASynchronousPutRemovedUnhandledFailsWithDeadObject) {
    std::atomic<int> result{-1}, error{-1};
    std::thread sender([&] {
        PTEvent event = EventFor(&first, 12);
        result = queue.PutSync(&event, true, false);
        error = PCError::Num();
    });
    while (queue.Size(0) == 0) std::this_thread::yield();
    unsigned int removed = 0;
    EXPECT_EQ(queue.Delete(&first, &removed), 1);
    EXPECT_EQ(removed, 1u);
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(error.load(), PCErrorNumber::DEAD_OBJECT);
}

TEST_F(PCQueueTest, DestroyReleasesEveryBlockedSender) {
    std::vector<std::thread> senders;
    std::atomic<int> failed{0};
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&, i] {
            PTEvent event = EventFor(&first, 12);
            if (queue.PutSync(&event, true, i % 2 == 0) == 0 && PCError::Num() == PCErrorNumber::DEAD_OBJECT)
                ++failed;
        });
    while (queue.Size(0) < 4) std::this_thread::yield();
    queue.Destroy();
    for (std::thread& sender : senders) sender.join();
    EXPECT_EQ(failed.load(), 4);
    ASSERT_EQ(queue.Create(), 1);  // for TearDown
}

TEST_F(PCQueueTest, AnAsyncOnlyGetLeavesASynchronousHead) {
    std::thread sender([&] {
        PTEvent event = EventFor(&first, 12);
        queue.PutSync(&event, true, false);
    });
    while (queue.Size(0) == 0) std::this_thread::yield();
    PTEvent event;
    EXPECT_EQ(queue.Get(&event, 0xFFFFFFFFu), 0);
    EXPECT_EQ(queue.Size(0), 1);
    EXPECT_EQ(queue.GetQData(&event), 0);
    ASSERT_TRUE(Take(&event));
    sender.join();
}

TEST_F(PCQueueTest, GetByHandlerTakesTheOldestAsynchronousMatch) {
    PTEvent a = EventFor(&first, 1, 1), b = EventFor(&second, 2, 2), c = EventFor(&second, 3, 3);
    queue.Put(&a, false);
    queue.Put(&b, false);
    queue.Put(&c, true);
    PTEvent event;
    ASSERT_EQ(queue.Get(&event, &second), 1);
    EXPECT_EQ(event.param1, 3u);  // the priority ring first
    ASSERT_EQ(queue.Get(&event, &second, 2), 1);
    EXPECT_EQ(event.param1, 2u);
    EXPECT_EQ(queue.Get(&event, &second), 0);
    ASSERT_TRUE(Take(&event));
    EXPECT_EQ(event.param1, 1u);
    EXPECT_EQ(queue.GetSync(&event, 0, false), 0);  // the counts followed
}

TEST_F(PCQueueTest, DeleteExRemovesTheOldestUpToItsLimit) {
    for (unsigned long i = 0; i < 5; ++i) {
        PTEvent event = EventFor(&first, 7, i);
        queue.Put(&event, i == 3);
    }
    PTEvent other = EventFor(&second, 7, 50);
    queue.Put(&other, false);
    unsigned int removed = 0;
    EXPECT_EQ(queue.DeleteEx(&first, 7, 2, &removed), 1);
    EXPECT_EQ(removed, 2u);
    std::vector<unsigned long> left;
    PTEvent event;
    while (Take(&event)) left.push_back(event.param1);
    EXPECT_EQ(left, (std::vector<unsigned long>{1, 2, 4, 50}));  // 3 (priority) and 0 went
}

class Number : public QZR0400::PISerializable {
public:
    int value = 0;
    int Serialize(QZR0400::PCArchive& archive) override { return archive.parcel.WriteInt32(value); }
    int Deserialize(QZR0400::PCArchive& archive) override { return archive.parcel.ReadInt32(&value); }
};

TEST(PTEvent, ASerializableTravelsOnceWithItsEvent) {
    Number sent;
    sent.value = 4242;
    PTEvent event{};
    EXPECT_EQ(event.ReadSerializable(nullptr, nullptr, nullptr, nullptr), PCErrorNumber::INVALID_OPERATION);
    ASSERT_EQ(event.WriteSerializable(&sent, 2, 3, 4), 0);
    EXPECT_EQ(event.paramForm, 1u);
    Number received;
    long p2 = 0, p4 = 0;
    EXPECT_EQ(event.ReadSerializable(&received, &p2, nullptr, &p4), 0);
    EXPECT_EQ(received.value, 4242);
    EXPECT_EQ(p2, 2);
    EXPECT_EQ(p4, 4);
    EXPECT_EQ(event.ReadSerializable(&received, &p2, nullptr, &p4), PCErrorNumber::DEAD_OBJECT);
}

}  // namespace
