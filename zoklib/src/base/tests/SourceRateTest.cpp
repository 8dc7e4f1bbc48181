// The rate of events per source and in total, on times the test gives.
#include "SourceRate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace base {
namespace {

using std::chrono::milliseconds;

int admitMany(SourceRate& rate, const std::string& source, int tries, SourceRate::Clock::time_point at) {
    int admitted = 0;
    for (int i = 0; i < tries; ++i) admitted += rate.admit(source, at) ? 1 : 0;
    return admitted;
}

// A source's burst, then its rate as time goes; the total over all of them.
TEST(SourceRateTest, BurstsRefillAtTheirRates) {
    SourceRate::Limits limits;
    limits.perSource = 10;
    limits.perSourceBurst = 4;
    limits.total = 10;
    limits.totalBurst = 100;
    const SourceRate::Clock::time_point start = SourceRate::Clock::now();
    SourceRate rate(limits);
    struct Step {
        const char* what;
        const char* source;
        int tries;
        int afterMs;
        int admitted;
    };
    const std::vector<Step> steps = {
        {"the burst", "a", 6, 0, 4},
        {"one per 100 ms", "a", 3, 100, 1},
        {"less than one's time", "a", 1, 150, 0},
        {"half a second: five, within the burst", "a", 6, 650, 4},
        {"another source has its own", "b", 5, 650, 4},
    };
    for (const Step& step : steps)
        EXPECT_EQ(step.admitted, admitMany(rate, step.source, step.tries, start + milliseconds(step.afterMs)))
            << step.what;
}

// Flooders from more addresses than the total has room for at their own
// rates, trying as fast as they can or held to their rate before they get
// here: after their first burst a phone asking five times a second comes
// through every time, and a known source whatever the total.
TEST(SourceRateTest, FloodersFromManyAddressesLeaveALightSourceComingThrough) {
    struct Case {
        int flooders;
        int everyMs;
    };
    for (const Case& c : {Case{10, 1}, Case{100, 1}, Case{10, 50}, Case{100, 50}, Case{300, 50}}) {
        SourceRate::Limits limits;
        limits.perSource = 20;
        limits.perSourceBurst = 40;
        limits.total = 100;
        limits.totalBurst = 200;
        limits.sources = 512;
        SourceRate rate(limits);
        const SourceRate::Clock::time_point start = SourceRate::Clock::now();
        int phone = 0, known = 0, tries = 0;
        for (int ms = 0; ms < 13000; ++ms) {
            const SourceRate::Clock::time_point at = start + milliseconds(ms);
            if (ms % c.everyMs == 0)
                for (int i = 0; i < c.flooders; ++i) rate.admit("flooder " + std::to_string(i), at);
            if (ms >= 3000 && ms % 200 == 0) {
                ++tries;
                phone += rate.admit("phone", at) ? 1 : 0;
                known += rate.admit("paired phone", at, true) ? 1 : 0;
            }
        }
        EXPECT_EQ(tries, phone) << c.flooders << " flooders every " << c.everyMs << " ms";
        EXPECT_EQ(tries, known) << c.flooders << " flooders every " << c.everyMs << " ms";
    }
}

// Full, the table forgets the source that has used least, and never grows.
TEST(SourceRateTest, TheTableOfSourcesStaysBounded) {
    SourceRate::Limits limits;
    limits.sources = 16;
    SourceRate rate(limits);
    const SourceRate::Clock::time_point at = SourceRate::Clock::now();
    for (int i = 0; i < 1000; ++i) rate.admit(std::to_string(i), at);
    EXPECT_EQ(16u, rate.sources());
}

}  // namespace
}  // namespace base
}  // namespace quorvex
