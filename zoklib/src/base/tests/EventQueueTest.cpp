#include "EventQueue.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>

#include "FunctionThread.h"

namespace quorvex {
namespace base {
namespace {

struct Event {
    int32_t type = -7;
    int64_t parameter1 = -7;
    int64_t parameter2 = -7;
    std::string text = "untouched";
};

bool take(EventQueue& queue, Event& event) {
    return queue.getEvent(event.type, event.parameter1, event.parameter2, event.text);
}

TEST(EventQueueTest, HoldsItsCapacityAndRefusesMore) {
    EventQueue queue(3);
    EXPECT_TRUE(queue.postEvent(1, 10, 100, "one"));
    EXPECT_TRUE(queue.postEvent(2, 20, 200, ""));
    EXPECT_TRUE(queue.postEvent(3, 30, 300, "three"));
    EXPECT_FALSE(queue.postEvent(4, 40, 400, "four"));
    Event event;
    ASSERT_TRUE(take(queue, event));
    EXPECT_EQ(1, event.type);
    EXPECT_EQ(10, event.parameter1);
    EXPECT_EQ(100, event.parameter2);
    EXPECT_EQ("one", event.text);
    EXPECT_TRUE(queue.postEvent(5, 50, 500, "five"));
    for (int expected : {2, 3, 5}) {
        ASSERT_TRUE(take(queue, event));
        EXPECT_EQ(expected, event.type);
    }
    EXPECT_EQ("five", event.text);
}

TEST(EventQueueTest, AnEmptyQueueLeavesTheOutsAlone) {
    EventQueue queue(2);
    Event event;
    EXPECT_FALSE(take(queue, event));
    EXPECT_EQ(-7, event.type);
    EXPECT_EQ(-7, event.parameter1);
    EXPECT_EQ(-7, event.parameter2);
    EXPECT_EQ("untouched", event.text);
}

TEST(EventQueueTest, HoldsNothingWithoutCapacity) {
    for (int capacity : {0, -1, -5}) {
        EventQueue queue(capacity);
        EXPECT_FALSE(queue.postEvent(1, 1, 1, "x")) << capacity;
        Event event;
        EXPECT_FALSE(take(queue, event)) << capacity;
    }
}

TEST(EventQueueTest, IndexesWrapAndParametersKeepAllBits) {
    EventQueue queue(2);
    Event event;
    for (int i = 0; i < 50; ++i) {
        const int64_t large = (int64_t{1} << 40) + i;
        EXPECT_TRUE(queue.postEvent(i, large, -large, std::to_string(i)));
        EXPECT_TRUE(queue.postEvent(i + 1000, -1, INT64_MIN, ""));
        ASSERT_TRUE(take(queue, event));
        EXPECT_EQ(i, event.type);
        EXPECT_EQ(large, event.parameter1);
        EXPECT_EQ(-large, event.parameter2);
        EXPECT_EQ(std::to_string(i), event.text);
        ASSERT_TRUE(take(queue, event));
        EXPECT_EQ(i + 1000, event.type);
        EXPECT_EQ(-1, event.parameter1);
        EXPECT_EQ(INT64_MIN, event.parameter2);
        EXPECT_EQ("", event.text);
    }
    EXPECT_FALSE(take(queue, event));
}

// Two posters and one poller: every event arrives once, each poster's in order.
TEST(EventQueueTest, PostersAndAPollerConcurrently) {
    EventQueue queue(8);
    constexpr int kEach = 5000;
    auto poster = [&](int32_t type) {
        return [&queue, type] {
            for (int64_t n = 0; n < kEach; ++n)
                while (!queue.postEvent(type, n, 0, "")) sched_yield();
        };
    };
    FunctionThread first(poster(1));
    FunctionThread second(poster(2));
    first.Start();
    second.Start();
    int64_t next[3] = {0, 0, 0};
    int received = 0;
    Event event;
    while (received < 2 * kEach) {
        if (!take(queue, event)) {
            sched_yield();
            continue;
        }
        ASSERT_TRUE(event.type == 1 || event.type == 2);
        EXPECT_EQ(next[event.type]++, event.parameter1);
        ++received;
    }
    EXPECT_FALSE(take(queue, event));
}

}  // namespace
}  // namespace base
}  // namespace quorvex
