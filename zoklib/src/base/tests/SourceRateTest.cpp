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

// A phone's rate and the whole port's, as the second-screen port has them.
SourceRate::Limits secondScreenLimits() {
    SourceRate::Limits limits;
    limits.perSource = 20;
    limits.perSourceBurst = 40;
    limits.total = 100;
    limits.totalBurst = 200;
    return limits;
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
        SourceRate::Limits limits = secondScreenLimits();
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

// Known sources (paired phones, each at its own rate) that together take
// more than the total's rate: they all come through, and once they stop a
// newcomer does within the time the total takes to pay back one burst of
// debt, however long they went on.
TEST(SourceRateTest, KnownSourcesOverTheTotalLeaveItABurstInDebtAtMost) {
    SourceRate rate(secondScreenLimits());
    const SourceRate::Clock::time_point start = SourceRate::Clock::now();
    const int knownSources = 8, floodMs = 60000;
    int tries = 0, admitted = 0;
    for (int ms = 0; ms < floodMs; ms += 50)
        for (int i = 0; i < knownSources; ++i) {
            ++tries;
            admitted += rate.admit("paired " + std::to_string(i), start + milliseconds(ms), true) ? 1 : 0;
        }
    EXPECT_EQ(tries, admitted);
    // A burst of debt is paid back in totalBurst / total = 2 s.
    int waitedMs = -1;
    for (int ms = 0; ms <= 10000 && waitedMs < 0; ms += 100)
        if (rate.admit("newcomer", start + milliseconds(floodMs + ms))) waitedMs = ms;
    EXPECT_GE(waitedMs, 0) << "no newcomer came through within 10 s";
    EXPECT_LE(waitedMs, 2100);
}

// A paired phone sends more than half its rate over its session (a game's
// pad, fifteen a second) while strangers flood; its session is replaced (a
// Wi-Fi blip) by one not yet paired: the new session's first messages,
// those that get it paired again, still come through.
TEST(SourceRateTest, APairedPhoneThatSentMuchIsLightOnceItsSessionIsReplaced) {
    SourceRate rate(secondScreenLimits());
    const SourceRate::Clock::time_point start = SourceRate::Clock::now();
    const int replacedAtMs = 10000, everyMs = 67;
    int tries = 0, admitted = 0;
    for (int ms = 0; ms < replacedAtMs + 2000; ++ms) {
        const SourceRate::Clock::time_point at = start + milliseconds(ms);
        for (int i = 0; i < 30; ++i) rate.admit("flooder " + std::to_string(i), at);
        if (ms % everyMs != 0) continue;
        const bool paired = ms < replacedAtMs;
        const bool passed = rate.admit("phone", at, paired);
        if (paired) continue;
        ++tries;
        admitted += passed ? 1 : 0;
    }
    EXPECT_EQ(tries, admitted) << "messages of the phone's new session in its first 2 s";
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
