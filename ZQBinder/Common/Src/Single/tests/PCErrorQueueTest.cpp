#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PCBinderLog.h"
#include "PCErrorQueue.h"

namespace {

using QZR0400::PCErrorQueue;

class PCErrorQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(queue.Create()); }
    void TearDown() override { queue.Destroy(); }
    PCErrorQueue queue;
};

TEST_F(PCErrorQueueTest, AFullQueueLosesItsOldestEntry) {
    for (int i = 1; i <= 1001; ++i) ASSERT_TRUE(queue.PutData(i));
    EXPECT_EQ(1000, queue.GetSize());
    int code = 0;
    ASSERT_TRUE(queue.GetData(&code));
    EXPECT_EQ(2, code);  // the first put is gone
    int last = 0;
    while (queue.GetData(&code)) last = code;
    EXPECT_EQ(1001, last);
    EXPECT_TRUE(queue.IsEmpty());
    // Exactly one count per entry was left to wait for: none now.
    EXPECT_EQ(0, queue.WaitForData(0, &code));
}

TEST_F(PCErrorQueueTest, WaitsTakeInOrderAndAnEmptyQueueAnswersAtOnce) {
    int code = 0;
    EXPECT_FALSE(queue.GetData(&code));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, queue.WaitForData(50, &code));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    queue.PutData(7);
    queue.PutData(8);
    ASSERT_EQ(1, queue.WaitForData(0, &code));
    EXPECT_EQ(7, code);
    ASSERT_EQ(1, queue.WaitForData(0, &code));
    EXPECT_EQ(8, code);

    // Another thread's put wakes a waiter; a cleared queue has nothing left.
    std::thread putter([&] { queue.PutData(9); });
    EXPECT_EQ(1, queue.WaitForData(5000, &code));
    putter.join();
    EXPECT_EQ(9, code);
    queue.PutData(1);
    queue.PutData(2);
    queue.ClearQueue();
    EXPECT_EQ(0, queue.GetSize());
    EXPECT_EQ(0, queue.WaitForData(0, &code));
    queue.PutData(3);
    EXPECT_TRUE(queue.GetData(&code));
    EXPECT_EQ(3, code);
}

TEST(PCBinderLog, OnlyValidSettingsAreStoredAllThreeAtOnce) {
    PCBinderLog::SetLevel(0x7fff, 3, 7);
    const struct { uint32_t module, level, verbosity; } refused[] = {{0x8000, 1, 1}, {1, 4, 1}, {1, 1, 8}};
    for (const auto& r : refused) PCBinderLog::SetLevel(r.module, r.level, r.verbosity);
    uint32_t module = 0, level = 0, verbosity = 0;
    PCBinderLog::GetLevel(&module, &level, &verbosity);
    EXPECT_EQ(0x7fffu, module);
    EXPECT_EQ(3u, level);
    EXPECT_EQ(7u, verbosity);
    PCBinderLog::GetLevel(nullptr, nullptr, nullptr);
    PCBinderLog::SetLevel(0, 3, 0);
    PCBinderLog::GetModule(&module);
    EXPECT_EQ(0u, module);

    bool flag = false;
    PCBinderLog::SetZQBinderFailFlag(true);
    PCBinderLog::GetZQBinderFailFlag(&flag);
    EXPECT_TRUE(flag);
    PCBinderLog::SetZQBinderFailFlag(false);
    PCBinderLog::GetZQBinderFailFlag(&flag);
    EXPECT_FALSE(flag);
}

}  // namespace
