// Operations on host threads against completions on the framework's
// thread; run under ThreadSanitizer too (scripts/test --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

struct Counted {
    std::atomic<int> calls{0};
    std::atomic<int> cancelled{0};
    Signal signal;
    static void list(int status, const W::WContentProvider&, const W::WContainer<W::WGroup>&,
                     const W::WPerson&, uint64_t, void* self) {
        auto& counted = *static_cast<Counted*>(self);
        if (status == 600) ++counted.cancelled;
        ++counted.calls;
        counted.signal.notify();
    }
};

class WVBOAIConcurrencyTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
    }
    uint64_t list(Counted& counted) {
        W::WRequestStatus status;
        const int result =
            plugin->retrieveGroupList(W::WPerson(), &Counted::list, 0, 10, W::VB_SORT_ALPHABETICAL,
                                      W::VB_INCLUDE_NONE, &counted, status);
        return result == 0 ? status.getReqRefernce() : 0;
    }
};

TEST_F(WVBOAIConcurrencyTest, OperationsCancelsAndProgressFromManyThreadsCompleteEachOnce) {
    Counted counted;
    std::atomic<int> issued{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 15; ++i) {
                const uint64_t reference = list(counted);
                if (reference == 0) continue;
                ++issued;
                double done = 0, total = 0;
                plugin->progressStatus(plugin->getContentProvider(), done, total, reference);
                // Every other request is cancelled, racing its completion.
                if ((i + t) % 2 == 0) plugin->cancel(plugin->getContentProvider(), reference);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(issued.load(), 60);
    ASSERT_TRUE(counted.signal.waitFor(60, 60000));
    EXPECT_EQ(counted.calls.load(), 60);
}

TEST_F(WVBOAIConcurrencyTest, DestroyingWhileCompletionsArriveStopsThemAndFreesEverything) {
    for (int round = 0; round < 5; ++round) {
        Counted counted;
        int issued = 0;
        for (int i = 0; i < 10; ++i) issued += list(counted) != 0;
        ASSERT_EQ(issued, 10);
        plugin.reset();
        const int seen = counted.calls.load();
        EXPECT_LE(seen, issued);
        // None comes after the plug-in went.
        Counted later;
        plugin = std::make_unique<W::WVBOAI>();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
        ASSERT_NE(list(later), 0u);
        ASSERT_TRUE(later.signal.waitFor(1));
        EXPECT_EQ(counted.calls.load(), seen);
    }
}

TEST_F(WVBOAIConcurrencyTest, ACancelFromAnotherThreadWhileTheAnswerIsHeld) {
    s_peer->answer("group.list", R"({"hold": true})");
    Counted counted;
    std::vector<uint64_t> references;
    for (int i = 0; i < 4; ++i) references.push_back(list(counted));
    std::thread canceller([&] {
        for (uint64_t reference : references)
            EXPECT_EQ(plugin->cancel(plugin->getContentProvider(), reference), 600);
    });
    canceller.join();
    ASSERT_TRUE(counted.signal.waitFor(4));
    EXPECT_EQ(counted.cancelled.load(), 4);
}

}  // namespace
}  // namespace velbrooktest
