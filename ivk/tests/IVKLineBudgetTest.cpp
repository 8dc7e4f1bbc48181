#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IVKLineBudget.h"

namespace {

using Clock = IVKLineBudget::Clock;

// Lines within the budget come as they are; the rest of an interval is one
// count, written when the next interval begins or when forced out.
TEST(IVKLineBudgetTest, AFloodBeyondTheBudgetIsOneCountPerInterval) {
    std::vector<std::string> written;
    IVKLineBudget budget("MIDI device", 2, std::chrono::seconds(10),
                         [&](const std::string& line) { written.push_back(line); });
    const Clock::time_point start = Clock::now();
    budget.Note(IVKLineBudget::kArrival, "a1", start);
    budget.Note(IVKLineBudget::kDeparture, "d1", start);
    for (int i = 0; i < 5; ++i) budget.Note(IVKLineBudget::kArrival, "more", start);
    for (int i = 0; i < 3; ++i) budget.Note(IVKLineBudget::kDeparture, "more", start);
    budget.Flush(start + std::chrono::seconds(9));
    EXPECT_EQ(written, (std::vector<std::string>{"a1", "d1"})) << "the interval is not over";
    budget.Note(IVKLineBudget::kArrival, "a2", start + std::chrono::seconds(11));
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[2].rfind("5 more MIDI device arrivals and 3 departures within 11.0 s", 0), 0u)
        << written[2];
    EXPECT_EQ(written[3], "a2") << "a new interval writes again";
    budget.Flush(start + std::chrono::seconds(12), true);
    EXPECT_EQ(written.size(), 4u) << "nothing counted, nothing written";
    for (int i = 0; i < 3; ++i) budget.Note(IVKLineBudget::kDeparture, "d", start + std::chrono::seconds(12));
    budget.Flush(start + std::chrono::seconds(13), true);
    ASSERT_EQ(written.size(), 7u);
    EXPECT_EQ(written[6].rfind("0 more MIDI device arrivals and 1 departures", 0), 0u) << written[6];
}

}  // namespace
