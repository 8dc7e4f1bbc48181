#include "ProducerConsumerList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvex {
namespace base {
namespace pclist {
namespace {

class Recorder : public IListElementCleanup<int> {
public:
    void cleanup(int* element) override { cleaned.push_back(*element); }
    std::vector<int> cleaned;
};

typedef ProducerConsumerList<int> List;

// Reads what the consumer sees, from current to the visible end.
std::vector<int> visible(const List& list) {
    std::vector<int> out;
    for (auto* node = list.current; node; node = node->visibleEnd ? nullptr : node->next)
        out.push_back(node->element);
    return out;
}

TEST(ProducerConsumerListTest, FullListRefusesUntilTheConsumerReleases) {
    Recorder recorder;
    List list(1024, &recorder);
    for (int i = 0; i < 1024; ++i) ASSERT_TRUE(list.push(i)) << i;
    EXPECT_FALSE(list.push(1024));
    list.refresh();
    for (int k = 0; k < 3; ++k) list.release();
    EXPECT_EQ(std::vector<int>({0, 1, 2}), recorder.cleaned);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(list.push(2000 + k));
    EXPECT_FALSE(list.push(3000));
}

TEST(ProducerConsumerListTest, ConsumerSeesUpToTheTailOfItsLastRefresh) {
    List list(8, nullptr);
    list.refresh();
    EXPECT_EQ(nullptr, list.current);
    list.push(1);
    list.refresh();
    ASSERT_NE(nullptr, list.current);
    EXPECT_TRUE(list.current->visibleEnd);
    list.push(2);
    EXPECT_EQ(std::vector<int>({1}), visible(list));
    list.refresh();
    EXPECT_EQ(std::vector<int>({1, 2}), visible(list));
}

TEST(ProducerConsumerListTest, ReleasingTheLastVisibleBlockWaitsForNewOnes) {
    Recorder recorder;
    List list(2, &recorder);
    list.push(1);
    list.refresh();
    list.release();
    EXPECT_EQ(nullptr, list.current);
    EXPECT_EQ(std::vector<int>({1}), recorder.cleaned);
    // The released node is still front: it is not free before a refresh.
    EXPECT_TRUE(list.push(2));
    EXPECT_FALSE(list.push(3));
    list.refresh();
    EXPECT_EQ(std::vector<int>({2}), visible(list));
    EXPECT_TRUE(list.push(3));
    list.release();
    EXPECT_EQ(std::vector<int>({1, 2}), recorder.cleaned);
}

TEST(ProducerConsumerListTest, ClearHandsBackEachUnreleasedBlockOnce) {
    Recorder recorder;
    List list(8, &recorder);
    for (int i = 0; i < 5; ++i) list.push(i);
    list.refresh();
    list.release();
    list.release();
    list.clear();
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), recorder.cleaned);
    list.refresh();
    EXPECT_EQ(nullptr, list.current);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(list.push(10 + i));
    list.refresh();
    EXPECT_EQ(10, list.current->element);
}

TEST(ProducerConsumerListTest, DestructionCallsNoHookAndNoHookMeansNoMarks) {
    Recorder recorder;
    {
        List list(4, &recorder);
        list.push(1);
        list.push(2);
    }
    EXPECT_TRUE(recorder.cleaned.empty());
    List bare(2, nullptr);
    bare.push(1);
    bare.refresh();
    bare.release();
    EXPECT_FALSE(bare.front->cleaned);
    bare.push(2);
    bare.refresh();
    EXPECT_EQ(std::vector<int>({2}), visible(bare));
    bare.clear();
    EXPECT_TRUE(bare.push(3));
    EXPECT_TRUE(bare.push(4));
}

TEST(ProducerConsumerListTest, OneProducerOneConsumerKeepOrderAndCleanEachOnce) {
    class Counter : public IListElementCleanup<int> {
    public:
        void cleanup(int* element) override { sum += *element, ++count; }
        int64_t sum = 0;
        int count = 0;
    } counter;
    List list(16, &counter);
    constexpr int N = 20000;
    std::atomic<bool> failed{false};
    std::thread consumer([&] {
        int expected = 0;
        while (expected < N) {
            list.refresh();
            if (!list.current) {
                std::this_thread::yield();
                continue;
            }
            if (list.current->element != expected) failed = true;
            ++expected;
            list.release();
        }
    });
    for (int i = 0; i < N;) {
        if (list.push(i)) {
            ++i;
        } else {
            std::this_thread::yield();
        }
    }
    consumer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(N, counter.count);
    EXPECT_EQ(int64_t(N) * (N - 1) / 2, counter.sum);
}

}  // namespace
}  // namespace pclist
}  // namespace base
}  // namespace quorvex
