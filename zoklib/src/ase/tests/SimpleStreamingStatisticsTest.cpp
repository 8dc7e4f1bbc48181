#include <gtest/gtest.h>

#include "ModelRunner.h"
#include "SimpleStreamingStatistics.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

TEST(SimpleStreamingStatisticsTest, TheLeastBufferedTrackSetsTheLevel) {
    SimpleStreamingStatistics s;
    EXPECT_EQ(0u, s.getMinimumBufferEnd());
    EXPECT_EQ(0u, s.getBufferLevel());
    s.setPlaybackPosition(TimeValue(5000, 1000));
    s.setTrackBufferEnd(0, TimeValue(12000, 1000));
    s.setTrackBufferEnd(1, TimeValue(720000, 90000));
    EXPECT_EQ(8000u, s.getMinimumBufferEnd());
    EXPECT_EQ(3000u, s.getBufferLevel());
    // A position beyond the smallest end gives 0, not a wrapped number.
    s.setPlaybackPosition(TimeValue(9, 1));
    EXPECT_EQ(0u, s.getBufferLevel());
    // The same key again keeps the later value only.
    s.setTrackBufferEnd(1, TimeValue(20, 1));
    EXPECT_EQ(12000u, s.getMinimumBufferEnd());
    EXPECT_EQ(3000u, s.getBufferLevel());
}

// A playback's worth of reports, as the presentation makes them: the model
// and the statistics agree after each.
TEST(SimpleStreamingStatisticsTest, AgreesWithTheModelOverAPlayback) {
    SimpleStreamingStatistics s;
    Variant scenario;
    scenario["kind"] = "statistics";
    Variant& events = scenario["events"];
    std::vector<std::pair<uint32_t, uint32_t>> ours;
    uint64_t audio = 0, video = 0, position = 0;
    for (int step = 0; step < 300; ++step) {
        position += (step % 7 == 3) ? 0 : 500;  // stalls now and then
        audio += (step * 37) % 900;
        video += (step * 53) % 1100;
        if (step == 150) position = 40000;  // a seek forward past the buffer
        s.setPlaybackPosition(TimeValue(position * 90, 90000));
        events[events.size()] = Variant(Variant::Array{Variant("position"), Variant(int64_t(position))});
        s.setTrackBufferEnd(7, TimeValue(audio, 1000));
        events[events.size()] = Variant(Variant::Array{Variant("end"), Variant(7), Variant(int64_t(audio))});
        if (step > 2) {
            s.setTrackBufferEnd(9, TimeValue(video * 48, 48000));
            events[events.size()] =
                Variant(Variant::Array{Variant("end"), Variant(9), Variant(int64_t(video))});
        }
        events[events.size()] = Variant(Variant::Array{Variant("ask")});
        ours.push_back({s.getBufferLevel(), s.getMinimumBufferEnd()});
    }
    const Variant model = runThroughputModel(scenario);
    ASSERT_EQ(ours.size(), model.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(model[i][size_t(0)].integer(), ours[i].first) << i;
        EXPECT_EQ(model[i][1].integer(), ours[i].second) << i;
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
