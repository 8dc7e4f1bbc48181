// The rate of events per source and in total, on times the test gives.
#include "SourceRate.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Strangers that connect once a second each (staggered over the second,
// so that one of them tries at every stage of a flood), then 200 new
// sources that try their burst (40) over a second or twice that all at
// once; amid them a new stranger opens a few connects at once:
// the flooders' first tries do not keep the total in debt for those that
// ask least, every try of the strangers comes through; no flooder gets
// more than its own burst and rate, and all strangers together no more
// than the total's burst, its debt and its rate.
TEST(SourceRateTest, NewFloodersLeaveTheDeepestDebtToThoseThatAskLeast) {
    struct Case {
        const char* what;
        int floodTries;  // of each flooder
        int spreadMs;    // over which they fall
    };
    const int strangers = 20, flooders = 200, floodAtMs = 10000, endMs = 13000, newcomerConnects = 3;
    for (const Case& c : {Case{"spread over a second", 40, 1000}, Case{"all at once", 80, 1}}) {
        // A connect port's: a stranger's rate as a phone's, ten times the
        // total.
        SourceRate::Limits limits = secondScreenLimits();
        limits.total = 1000;
        limits.totalBurst = 2000;
        limits.sources = 1024;
        SourceRate rate(limits);
        const SourceRate::Clock::time_point start = SourceRate::Clock::now();
        const int stepMs = c.spreadMs / c.floodTries;
        int tries = 0, admitted = 0, flooderMost = 0, all = 0;
        std::vector<int> flooderAdmitted(flooders, 0);
        for (int ms = 0; ms < endMs; ++ms) {
            const SourceRate::Clock::time_point at = start + milliseconds(ms);
            const int intoFlood = ms - floodAtMs;
            if (intoFlood >= 0 && intoFlood < c.spreadMs)
                for (int i = 0; i < flooders; ++i) {
                    // Flooder i tries at its own offset in each step.
                    if (stepMs > 0 && intoFlood % stepMs != i % stepMs) continue;
                    const int times = stepMs > 0 ? 1 : c.floodTries;
                    for (int t = 0; t < times; ++t)
                        if (rate.admit("flooder " + std::to_string(i), at)) {
                            ++flooderAdmitted[i];
                            ++all;
                        }
                }
            if (ms == floodAtMs + c.spreadMs / 2)
                // A new stranger opens a page: a few connects at once.
                for (int t = 0; t < newcomerConnects; ++t) {
                    const bool passed = rate.admit("newcomer", at);
                    all += passed ? 1 : 0;
                    ++tries;
                    admitted += passed ? 1 : 0;
                }
            for (int s = 0; s < strangers; ++s) {
                if (ms % 1000 != s * (1000 / strangers)) continue;
                const bool passed = rate.admit("stranger " + std::to_string(s), at);
                all += passed ? 1 : 0;
                if (ms < floodAtMs) continue;
                ++tries;
                admitted += passed ? 1 : 0;
            }
        }
        for (int n : flooderAdmitted) flooderMost = std::max(flooderMost, n);
        EXPECT_EQ(tries, admitted) << c.what << ": tries of the strangers from the flood on";
        const double floodSeconds = c.spreadMs / 1000.0;
        EXPECT_LE(flooderMost, limits.perSourceBurst + limits.perSource * floodSeconds) << c.what;
        EXPECT_LE(all, 2 * limits.totalBurst + limits.total * endMs / 1000.0) << c.what;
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
