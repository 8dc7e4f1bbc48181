// The queues of proxied answers and what they hold per local user and in
// all: the answer holding most gives way, never the one that just came.
#include "ProxyOutput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace application {
namespace http {
namespace {

constexpr size_t kKiB = 1024;

TEST(ProxyOutputTest, AFullQueuePausesItsTransferUntilHalfOfItIsTaken) {
    ProxyOutputBudget budget(1 << 20, 1 << 20);
    ProxyOutput output(budget, 1, 64 * kKiB);
    const std::string piece(40 * kKiB, 'x');
    EXPECT_EQ(ProxyOutput::Taken, output.append(piece));
    EXPECT_EQ(ProxyOutput::Taken, output.append(piece));
    EXPECT_EQ(ProxyOutput::Full, output.append(piece));
    EXPECT_EQ(80 * kKiB, budget.held());
    std::string taken;
    // 56 KiB left: more than half, the transfer stays paused.
    EXPECT_FALSE(output.take(taken, 24 * kKiB));
    EXPECT_TRUE(output.take(taken, 24 * kKiB));
    EXPECT_EQ(24 * kKiB, taken.size());
    // Taken bytes count until they are written.
    EXPECT_EQ(80 * kKiB, budget.held());
    output.written(24 * kKiB);
    output.written(24 * kKiB);
    EXPECT_EQ(32 * kKiB, budget.held());
    EXPECT_FALSE(output.take(taken, 24 * kKiB)) << "resumed once";
}

TEST(ProxyOutputTest, TheAnswerHoldingMostGivesWay) {
    const struct {
        const char* name;
        // The users of the answers, each holding the bytes given, in order;
        // then a newcomer of user 2 appends its bytes.
        std::vector<std::pair<int64_t, size_t>> held;
        size_t newcomer;
        // The answer that gives way (index; the newcomer's is held.size()).
        size_t givesWay;
    } cases[] = {
        // Per user 300 KiB, in all 500 KiB.
        {"in all, another user's largest", {{1, 200 * kKiB}, {1, 90 * kKiB}, {3, 120 * kKiB}}, 100 * kKiB, 0},
        {"in all, the newcomer when it holds most",
         {{1, 100 * kKiB}, {3, 90 * kKiB}, {3, 200 * kKiB}},
         280 * kKiB,
         3},
        {"of its user, that user's largest, not a larger one of another",
         {{1, 280 * kKiB}, {2, 220 * kKiB}},
         100 * kKiB,
         1},
        {"of its user, the newcomer when it holds most", {{2, 100 * kKiB}}, 250 * kKiB, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyOutputBudget budget(300 * kKiB, 500 * kKiB);
        std::vector<std::unique_ptr<ProxyOutput>> outputs;
        for (const auto& entry : c.held) {
            outputs.push_back(std::make_unique<ProxyOutput>(budget, entry.first, 1 << 20));
            ASSERT_EQ(ProxyOutput::Taken, outputs.back()->append(std::string(entry.second, 'x')));
        }
        outputs.push_back(std::make_unique<ProxyOutput>(budget, 2, 1 << 20));
        const ProxyOutput::Append appended = outputs.back()->append(std::string(c.newcomer, 'y'));
        EXPECT_EQ(c.givesWay == c.held.size() ? ProxyOutput::Ended : ProxyOutput::Taken, appended);
        for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(i == c.givesWay, outputs[i]->ended()) << i;
        EXPECT_LE(budget.held(), 500 * kKiB);
        outputs.clear();
        EXPECT_EQ(0u, budget.held());
    }
}

}  // namespace
}  // namespace http
}  // namespace application
}  // namespace quorvex
