#include "SingleStreamingLocationSet.h"

#include <gtest/gtest.h>

#include "LocationSelectionFixture.h"

namespace quorvex {
namespace ase {
namespace {

// The downloader tells the chosen set how each download went; the set moves
// to the location's next URL after `failureThreshold` failures in a row.
TEST(StreamingLocationSetTest, ConsecutiveFailuresMoveToTheNextUrl) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ("A", h.chosen());
    EXPECT_EQ(1u, h.set->currentServerId());
    h.fail(2);
    h.set->downloadSucceeded(nullptr);
    h.fail(2);
    EXPECT_EQ(1u, h.set->currentServerId()) << "a success restarts the count";
    h.fail(1);
    EXPECT_EQ(2u, h.set->currentServerId());
    EXPECT_EQ(LOCATION_USABLE, h.single()->status());

    // Reports about a URL other than the current one change nothing.
    const auto first = h.title.manifest->tracks[0]->streams[0]->urls[0];
    for (int i = 0; i < 5; ++i) h.set->downloadFailed(first, -60, 1, 0, false);
    EXPECT_EQ(2u, h.set->currentServerId());

    std::list<std::shared_ptr<const ManifestUrl>> servers;
    EXPECT_EQ(0, h.set->currentServers(servers));
    ASSERT_EQ(1u, servers.size());
    EXPECT_EQ(2u, servers.front()->serverId);
}

TEST(StreamingLocationSetTest, ErrorCodesDecideFailedOrPermanentlyFailed) {
    struct Case {
        int32_t error;
        int32_t status;
    } cases[] = {{-70, 5}, {-78, 5}, {-74, 5}, {-54, 5}, {-52, 5},
                 {-69, 4}, {-79, 4}, {-53, 4}, {-55, 4}, {-60, 4}};
    for (const Case& c : cases) {
        SelectorHarness h;
        h.title.location("A", 1, 1).location("B", 2, 1).server(1, "s1").server(3, "s3");
        h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"A", 1}, {"B", 3}});
        h.network->set("A", 5000, 0.9);
        h.create();
        ASSERT_EQ(0, h.select("v1"));
        ASSERT_EQ("A", h.chosen());
        const auto setA = h.single();
        h.fail(3, c.error);
        // One URL: the set stays on it, takes its status and tells the selector.
        EXPECT_EQ(c.status, setA->status()) << c.error;
        EXPECT_EQ(c.status == 4, h.selector->getLocationRecord("A")->failed) << c.error;
        EXPECT_EQ(2u, h.selector->getLocationChangeCount()) << "the selection report and the status";
        // A failed set comes back on reset, a permanently failed one does not.
        setA->resetFailures();
        EXPECT_EQ(c.status == 4 ? LOCATION_UNUSED : LOCATION_PERMANENTLY_FAILED, setA->status()) << c.error;
    }
}

TEST(StreamingLocationSetTest, UncountedFailureStillMarksAUrlAtItsThreshold) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    // detail 0 with kind 1 is not counted.
    for (int i = 0; i < 5; ++i) h.set->downloadFailed(nullptr, -60, 0, 1, false);
    EXPECT_EQ(1u, h.set->currentServerId());
    // kinds 0, 3 and 4 count even with detail 0.
    h.set->downloadFailed(nullptr, -60, 0, 0, false);
    h.set->downloadFailed(nullptr, -60, 0, 3, false);
    h.set->downloadFailed(nullptr, -60, 0, 4, false);
    EXPECT_EQ(2u, h.set->currentServerId());
}

TEST(StreamingLocationSetTest, CdnTypeDecidesTheThreshold) {
    SelectorHarness h;
    h.config->values["cdnconfig"] =
        R"([{"cdntype":"edge","connectionFailureThreshold":1},{"cdntype":"slow","connectionFailureThreshold":"5"},7])";
    h.title.location("A", 1, 1).server(1, "s1", "edge").server(2, "s2", "slow").server(3, "s3", "unknown");
    h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"A", 1}, {"A", 2}, {"A", 3}, {"A", 9}});
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    h.fail(1);
    EXPECT_EQ(2u, h.set->currentServerId()) << "threshold 1";
    h.fail(4);
    EXPECT_EQ(2u, h.set->currentServerId());
    h.fail(1);
    EXPECT_EQ(3u, h.set->currentServerId()) << "threshold 5, read from a text";
    h.fail(2);
    EXPECT_EQ(3u, h.set->currentServerId());
    h.fail(1);
    EXPECT_EQ(9u, h.set->currentServerId()) << "a type without settings uses 3";
    h.fail(3);
    EXPECT_EQ(1u, h.set->currentServerId()) << "a server missing from the manifest uses 3";
}

TEST(StreamingLocationSetTest, RejectedUrlFailsForGoodAndCarriesItsStatus) {
    SelectorHarness h;
    h.title.location("A", 1, 1).location("B", 2, 1).server(1, "s1").server(3, "s3");
    h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"A", 1}, {"B", 3}});
    h.network->set("A", 5000, 0.9);
    h.network->set("B", 4000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    const auto setA = h.single();
    setA->urlRejected(nullptr, 0, 403);
    EXPECT_EQ(LOCATION_PERMANENTLY_FAILED, setA->status());
    setA->resetFailures();
    EXPECT_EQ(LOCATION_PERMANENTLY_FAILED, setA->status());
    EXPECT_EQ(403, h.selector->servingStream("v1")->lastHttpStatus());
    h.set->downloadFailed(nullptr, -60, 1, 0, false);
    EXPECT_EQ(-60, h.selector->servingStream("v1")->lastError());
    h.set->downloadSucceeded(nullptr);
    EXPECT_EQ(0, h.selector->servingStream("v1")->lastError());
    EXPECT_EQ(200, h.selector->servingStream("v1")->lastHttpStatus());
}

TEST(StreamingLocationSetTest, SameAsComparesLocationAndStream) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    const auto video = h.set;
    ASSERT_EQ(0, h.select("a1", 1));
    const auto audio = h.set;
    EXPECT_EQ("A", audio->key());
    EXPECT_FALSE(video->sameAs(audio));
    EXPECT_TRUE(video->sameAs(video));
    EXPECT_FALSE(video->sameAs(nullptr));
    EXPECT_EQ("v1", video->streamKey());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
