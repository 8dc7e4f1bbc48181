#include <gtest/gtest.h>

#include "AbrPlayer.h"
#include "HeuristicPolicy.h"
#include "TestPaths.h"
#include "TitleProfile.h"

namespace quorvex {
namespace test {
namespace {

Trace trace(const std::string& name) {
    return Trace::load(quorvex::test::testDataPath("traces/") + name + ".csv");
}

// 8 Mbit/s for 120 s, 1.5 for 120 s, then 8 again: the heuristic steps down
// below 1.5 Mbit/s before the buffer runs dry and climbs back only after the
// lock period, with the buffer above the low watermark.
TEST(AbrPlayerTest, TitleProfileFollowsTheContainerTitle) {
    AbrTitle title;
    ASSERT_TRUE(loadTitleProfile("dash_v0", "video/x-qvrx-mp4", title));
    ASSERT_FALSE(title.profile.empty());
    uint64_t ms = 0;
    double weighted = 0;
    for (const AbrTitle::ProfileEntry& entry : title.profile) {
        ms += entry.durationMs;
        weighted += entry.relativeSize * entry.durationMs;
    }
    EXPECT_NEAR(1.0, weighted / static_cast<double>(ms), 1e-9) << "sizes relative to the mean rate";
    // The ladder repeats the index to the title's length.
    const std::vector<SimFragment> fragments = title.fragments(1000);
    uint64_t total = 0;
    for (const SimFragment& fragment : fragments) total += fragment.durationMs;
    EXPECT_EQ(title.durationMs, total);
    EXPECT_EQ(title.profile[0].durationMs, fragments[0].durationMs);
}

TEST(AbrPlayerTest, StepDownAndBackUp) {
    const Trace step = trace("step-8-1.5-8");
    ASSERT_EQ(600u, step.kbps.size());
    // Fragment durations and sizes after one of the container test titles.
    AbrTitle title;
    ASSERT_TRUE(loadTitleProfile("dash_v0", "video/x-qvrx-mp4", title));
    AbrPlayer player(title, step);
    HeuristicPolicy policy(player);
    const QoeSummary summary = player.run(policy);
    EXPECT_EQ(0u, summary.rebuffers);
    EXPECT_EQ(0u, summary.rebufferMs);

    std::vector<FragmentRecord> video;
    for (const FragmentRecord& r : player.records())
        if (r.video) video.push_back(r);
    ASSERT_FALSE(video.empty());
    // Before the drop the ladder is climbed above 1.5 Mbit/s.
    uint32_t before = 0;
    for (const FragmentRecord& r : video)
        if (r.requestMs < 120000) before = std::max(before, r.bitrate);
    EXPECT_GT(before, 1500u);
    // During the low phase the bitrate goes below 1.5 Mbit/s.
    bool below = false;
    for (const FragmentRecord& r : video)
        if (r.requestMs >= 120000 && r.requestMs < 240000 && r.bitrate < 1500) below = true;
    EXPECT_TRUE(below);
    // Every up-switch after a down-switch waits 15 s of media and needs more
    // than 15 s of buffer.
    uint64_t lastDownMedia = 0;
    bool down = false;
    for (size_t i = 1; i < video.size(); ++i) {
        if (video[i].bitrate < video[i - 1].bitrate) {
            lastDownMedia = video[i].mediaMs;
            down = true;
        } else if (video[i].bitrate > video[i - 1].bitrate && down) {
            EXPECT_GT(video[i].mediaMs, lastDownMedia + 15000) << "request at " << video[i].requestMs;
            EXPECT_GT(video[i].levelMs, 15000u) << "request at " << video[i].requestMs;
            down = false;
        }
    }
    // After the recovery the bitrate is back above 1.5 Mbit/s.
    EXPECT_GT(video.back().bitrate, 1500u);
}

}  // namespace
}  // namespace test
}  // namespace quorvex
