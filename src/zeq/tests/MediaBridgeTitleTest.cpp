// The media object end to end below the script: a title that nginx serves,
// opened with the script's own manifest, played and closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "MediaTitleFixture.h"
#include "WaitFor.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

using MediaBridgeTitleTest = test::MediaTitleTest;

// Open with the script's manifest: the opening state, the completed open,
// then the object's own play starts the title at 0; close ends it.
TEST_F(MediaBridgeTitleTest, OpenPlaysAndClosesAScriptTitle) {
    openScriptTitle();
    ASSERT_TRUE(heard("opencomplete"));
    std::vector<std::string> types = eventTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ("statechanged 0", types.front());
    // Loaded: stopped until the object's own play, or already playing.
    const Variant loaded = media->propertyMap(false).at("state");
    EXPECT_TRUE(loaded == Variant(3) || loaded == Variant(1)) << loaded.toString();

    post(map({{"method", "close"}}));
    ASSERT_TRUE(heard("statechanged 4"));
    types = eventTypes();
    const auto at = [&](const std::string& type) {
        return std::find(types.begin(), types.end(), type) - types.begin();
    };
    EXPECT_LT(at("statechanged 0"), at("opencomplete"));
    EXPECT_LT(at("opencomplete"), at("statechanged 4"));
    EXPECT_EQ(Variant(4), media->propertyMap(false).at("state"));
}

// While the title plays, the device's counters and the streaming engine's
// last report reach the script: the recording device counts the blocks it
// decoded and reports no other counter, which stay -1. Once the title is
// closed there is no device to ask.
TEST_F(MediaBridgeTitleTest, StatisticsOfAPlayingTitle) {
    openScriptTitle();
    ASSERT_TRUE(heard("opencomplete"));
    post(map({{"method", "play"}, {"ms", 0}}));
    ASSERT_TRUE(quorvex::test::waitFor(
        [&] { return device->read([&] { return device->blocks[0] > 0 && device->blocks[1] > 0; }); }));

    const Variant counters = statistics("obtainPlaybackStat");
    for (const char* medium : {"audio", "video"}) {
        SCOPED_TRACE(medium);
        const Variant& record = counters[medium];
        EXPECT_GT(record["numDecoded"].integer(), 0);
        for (const char* unreported : {"numSkipped", "numReducedQualityDecodes", "numDecoderErrors",
                                       "numRendered", "numDropped", "numRendererErrors"})
            EXPECT_EQ(Variant(-1), record[unreported]) << unreported;
    }

    const Variant report = statistics("obtainStreamingStat");
    EXPECT_TRUE(report["error"].isNull()) << report.toString();
    EXPECT_EQ(Variant::Type::Integer, report["playbackTime"].type()) << report.toString();
    const Variant& location = report["location"];
    EXPECT_FALSE(location["bandwidth"].isNull()) << report.toString();
    EXPECT_FALSE(location["name"].isNull()) << report.toString();
    std::set<long long> types;
    for (const Variant& stat : report["stat"].array()) types.insert(stat["type"].integer());
    EXPECT_EQ((std::set<long long>{0, 1}), types) << report.toString();

    post(map({{"method", "close"}}));
    ASSERT_TRUE(heard("statechanged 4"));
    const Variant closed = statistics("obtainPlaybackStat");
    EXPECT_EQ(Variant(-1), closed["video"]["numDecoded"]) << closed.toString();
    EXPECT_EQ(Variant(-1), closed["audio"]["numDecoded"]) << closed.toString();
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
