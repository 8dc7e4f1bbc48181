// The media object end to end below the script: a title that nginx serves,
// opened with the script's own manifest, played and closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MediaTitleFixture.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::map;

using MediaBridgeTitleTest = test::MediaTitleTest;

// Open with the script's manifest: the opening state, the completed open,
// then the object's own play starts the title at 0; close ends it.
TEST_F(MediaBridgeTitleTest, OpenPlaysAndClosesAScriptTitle) {
    const Variant manifest = scriptManifest();
    post(map({{"method", "open"},
              {"movieId", 90001},
              {"trackerId", 5},
              {"manifest", manifest},
              {"manifestComplete", true}}));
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

}  // namespace
}  // namespace zeq
}  // namespace quorvex
