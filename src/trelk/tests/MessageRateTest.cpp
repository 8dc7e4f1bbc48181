// The bound on the messages of the second-screen clients, with rates so
// slow that nothing refills while a case runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MessageRate.h"

namespace quorvex {
namespace trelk {
namespace {

// A client has its burst, then is refused; once all together have used the
// whole burst, a client that has used little of its own still comes
// through until the whole is a burst in debt, and then no one does.
TEST(MessageRateTest, FloodersGiveWayAndLightClientsComeThroughUpToTheDebt) {
    MessageRate::Limits limits;
    limits.perSource = 0.001;
    limits.perSourceBurst = 4;
    limits.total = 0.001;
    limits.totalBurst = 6;
    MessageRate rate(limits);
    struct Case {
        const char* source;
        int tries;
        int admitted;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"10.0.0.1", 6, 4, "its own burst"},
        {"10.0.0.2", 2, 2, "the rest of the whole burst"},
        {"10.0.0.2", 1, 1, "half its own left: light"},
        {"10.0.0.2", 1, 0, "more than half its own used: it gives way"},
        {"10.0.0.3", 5, 3, "light while it has half its own left"},
        {"10.0.0.4", 5, 2, "light, until the whole is a burst in debt"},
        {"10.0.0.5", 2, 0, "no one beyond the debt"},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        int admitted = 0;
        for (int i = 0; i < c.tries; ++i) admitted += rate.admit(c.source);
        refused += static_cast<uint64_t>(c.tries - admitted);
        EXPECT_EQ(c.admitted, admitted) << c.source << ": " << c.why;
    }
    EXPECT_EQ(refused, rate.refused());
}

// The clients followed are bounded: a full table forgets the one with most
// left, so a flooder stays followed (and refused) beside many newcomers.
TEST(MessageRateTest, AFullTableOfClientsForgetsTheFullestOne) {
    MessageRate::Limits limits;
    limits.perSource = 0.001;
    limits.perSourceBurst = 2;
    limits.total = 1000;
    limits.totalBurst = 1000;
    limits.sources = 4;
    MessageRate rate(limits);
    EXPECT_TRUE(rate.admit("flooder"));
    EXPECT_TRUE(rate.admit("flooder"));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(rate.admit("10.0.1." + std::to_string(i)));
    EXPECT_FALSE(rate.admit("flooder"));
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
