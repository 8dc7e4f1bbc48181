#include "StreamingLocationLevel.h"

#include <gtest/gtest.h>

#include "LocationSelectionFixture.h"

namespace quorvex {
namespace ase {
namespace {

struct Prediction {
    const char* key;
    uint32_t throughput;
    double confidence;
};

// The first level of a stream, as its class.
template <typename Level>
std::shared_ptr<Level> firstLevel(const SelectorHarness& h, const std::string& key = "v1") {
    return std::dynamic_pointer_cast<Level>(h.selector->servingStream(key)->levels().front());
}

// Three locations of one level, weights 1, 2, 1.
void threeLocations(SelectorHarness& h) {
    h.title.location("A", 1, 1, 1).location("B", 2, 1, 2).location("C", 3, 1, 1);
    h.title.server(1, "s1").server(2, "s2").server(3, "s3");
    h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"A", 1}, {"B", 2}, {"C", 3}});
}

TEST(StreamingLocationLevelTest, OrigChoosesTheFirstFastLocationElseTheBestWeighted) {
    struct Case {
        const char* name;
        std::vector<Prediction> predictions;
        const char* immediate;
        const char* chosen;
        int32_t state;
        const char* method;  // "" for no report
    } cases[] = {
        {"confident and fast",
         {{"A", 2001, 0.9}, {"B", 9000, 0.9}},
         "0",
         "A",
         LEVEL_SELECTED,
         "fastselection"},
        {"at the threshold is not fast",
         {{"A", 2000, 0.9}, {"B", 900, 0.9}, {"C", 1500, 0.9}},
         "0",
         "A",
         LEVEL_SELECTED,
         "maxweightedbw"},
        {"weight counts",
         {{"A", 1000, 0.9}, {"B", 600, 0.9}, {"C", 1100, 0.9}},
         "0",
         "B",
         LEVEL_SELECTED,
         "maxweightedbw"},
        {"all zero: first usable",
         {{"A", 0, 0.9}, {"B", 0, 0.9}, {"C", 0, 0.9}},
         "0",
         "A",
         LEVEL_SELECTED,
         "maxweightedbw"},
        {"low confidence is measured", {{"A", 1000, 0.9}, {"B", 500, 0.1}}, "0", "B", LEVEL_EVALUATING, ""},
        {"immediate start decides at once",
         {{"A", 1000, 0.9}, {"B", 500, 0.1}},
         "1",
         "A",
         LEVEL_SELECTED,
         "mcqueen"},
    };
    for (const Case& c : cases) {
        SelectorHarness h;
        threeLocations(h);
        for (const Prediction& p : c.predictions) h.network->set(p.key, p.throughput, p.confidence);
        h.create();
        h.selector->setImmediateSelection(c.immediate[0] == '1' ? 1 : 0);
        ASSERT_EQ(0, h.select("v1")) << c.name;
        EXPECT_EQ(c.chosen, h.chosen()) << c.name;
        EXPECT_EQ(c.state, firstLevel<OrigStreamingLocationLevel>(h)->state()) << c.name;
        if (c.method[0]) {
            ASSERT_EQ(1u, h.domainSelections().size()) << c.name;
            EXPECT_EQ("startup", h.domainSelections()[0].testReason) << c.name;
            EXPECT_EQ(c.method, h.domainSelections()[0].selectionReason) << c.name;
            EXPECT_EQ(2000, h.domainSelections()[0].threshold) << c.name;
            EXPECT_TRUE(h.selector->isSelectionReported()) << c.name;
        } else {
            EXPECT_TRUE(h.domainSelections().empty()) << c.name;
            EXPECT_FALSE(h.selector->isSelectionReported()) << c.name;
        }
    }
}

TEST(StreamingLocationLevelTest, OrigSkipsFailedLocationsInTheWeightedChoice) {
    SelectorHarness h;
    threeLocations(h);
    h.network->set("A", 1000, 0.9);
    h.network->set("B", 100, 0.9);
    h.network->set("C", 1500, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ("C", h.chosen());
    h.fail(3);
    // The next selection moves on to the next usable location by failover.
    h.clock.advance(600);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    const auto last = h.domainSelections().back();
    EXPECT_EQ("dlfail", last.testReason);
    EXPECT_EQ("nextdomain", last.selectionReason);
    // The level's re-evaluation after the report chose by throughput.
    ASSERT_FALSE(h.serverChanges().empty());
    EXPECT_EQ(SWITCH_THROUGHPUT, h.serverChanges().back().reason);
}

TEST(StreamingLocationLevelTest, OrigMeasuresThenDecides) {
    SelectorHarness h;
    threeLocations(h);
    h.network->set("A", 1000, 0.2);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    EXPECT_FALSE(h.selector->isSelectionReported());
    // Measured now: the next selection decides and reports.
    h.network->set("A", 5000, 0.8);
    h.clock.advance(600);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    ASSERT_EQ(1u, h.domainSelections().size());
    EXPECT_EQ("fastselection", h.domainSelections()[0].selectionReason);

    // A seek: buffering again after a location report reuses the location.
    h.selector->setPlaybackState(PLAYBACK_BUFFERING);
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(2u, h.domainSelections().size());
    EXPECT_EQ("seek", h.domainSelections()[1].testReason);
    EXPECT_EQ("reuseprevious", h.domainSelections()[1].selectionReason);
}

TEST(StreamingLocationLevelTest, OrigThresholdRange) {
    struct Case {
        const char* text;
        uint32_t expected;
    } cases[] = {{"99", 2000},      {"100", 100}, {"1000000", 1000000},
                 {"1000001", 2000}, {"", 2000},   {"x", 2000}};
    for (const Case& c : cases) {
        SelectorHarness h;
        threeLocations(h);
        h.config->values["fastDomainSelectionBwThreshold"] = c.text;
        h.create();
        EXPECT_EQ(c.expected, firstLevel<OrigStreamingLocationLevel>(h)->fastDomainSelectionBwThreshold())
            << c.text;
    }
}

TEST(StreamingLocationLevelTest, ContProbesUnknownLocationsWhilePlayingOnAFullBuffer) {
    SelectorHarness h;
    h.config->values["cacheSelectionAlgorithmFlavor"] = "1";
    threeLocations(h);
    h.network->set("A", 3000, 0.9);
    h.network->set("B", 0, 0.0);
    h.network->set("C", 2000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    ASSERT_EQ(1u, h.domainSelections().size());
    EXPECT_EQ("startup", h.domainSelections()[0].testReason);
    EXPECT_EQ("maxweightedbw", h.domainSelections()[0].selectionReason);
    EXPECT_EQ(0, h.domainSelections()[0].threshold);

    // Playing above the enter threshold: B, not yet measured, is probed.
    h.selector->setPlaybackState(PLAYBACK_PLAYING);
    h.selector->updateBufferLevel(45000, false);
    ASSERT_EQ(0, h.select("v1", 1)) << "no probing for audio";
    EXPECT_EQ("A", h.chosen());
    EXPECT_FALSE(h.selector->isLowGradeOrProbing());
    h.clock.advance(600);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("B", h.chosen());
    EXPECT_TRUE(h.selector->isLowGradeOrProbing());
    EXPECT_EQ(SWITCH_MEASURING, h.serverChanges().back().reason);

    // B measured better (weight 2): it becomes the primary, reported as a probe result.
    h.network->set("B", 2000, 0.9);
    h.clock.advance(600);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("B", h.chosen());
    EXPECT_FALSE(h.selector->isLowGradeOrProbing());
    EXPECT_EQ("perfprobe", h.domainSelections().back().testReason);
    EXPECT_EQ(1u, firstLevel<ContStreamingLocationLevel>(h)->primary());
}

TEST(StreamingLocationLevelTest, ContProbeEndsOnALowBufferOrTimeout) {
    for (const char* ending : {"buffer", "timeout"}) {
        SelectorHarness h;
        h.config->values["cacheSelectionAlgorithmFlavor"] = "1";
        threeLocations(h);
        h.network->set("A", 3000, 0.9);
        h.network->set("C", 2000, 0.9);
        h.create();
        ASSERT_EQ(0, h.select("v1"));
        h.selector->setPlaybackState(PLAYBACK_PLAYING);
        h.selector->updateBufferLevel(41000, false);
        ASSERT_EQ(0, h.select("v1"));
        ASSERT_EQ("B", h.chosen()) << ending;
        if (std::string(ending) == "buffer") {
            h.selector->updateBufferLevel(34000, false);
            h.clock.advance(600);
        } else {
            h.clock.advance(10001);
        }
        ASSERT_EQ(0, h.select("v1"));
        EXPECT_EQ("A", h.chosen()) << ending;
        EXPECT_FALSE(h.selector->isLowGradeOrProbing()) << ending;
        EXPECT_EQ(SWITCH_PROBING_STOPPED, h.serverChanges().back().reason) << ending;
    }
}

TEST(StreamingLocationLevelTest, ContThresholdsAndPeriodicChoice) {
    struct Case {
        const char* enter;
        const char* exit;
        uint32_t expectedEnter;
        uint32_t expectedExit;
    } cases[] = {{"", "", 40000, 34000},
                 {"50000", "30000", 50000, 30000},
                 {"30000", "30000", 40000, 20000},
                 {"30000", "35000", 40000, 20000}};
    for (const Case& c : cases) {
        SelectorHarness h;
        h.config->values["cacheSelectionAlgorithmFlavor"] = "1";
        h.config->values["throughputProbingEnterThreshold"] = c.enter;
        h.config->values["throughputProbingExitThreshold"] = c.exit;
        threeLocations(h);
        h.create();
        const auto level = firstLevel<ContStreamingLocationLevel>(h);
        EXPECT_EQ(c.expectedEnter, level->probingEnterThreshold()) << c.enter << "/" << c.exit;
        EXPECT_EQ(c.expectedExit, level->probingExitThreshold()) << c.enter << "/" << c.exit;
    }

    // "locationSelectionCheckTimeout" re-chooses the primary on a timer.
    SelectorHarness h;
    h.config->values["cacheSelectionAlgorithmFlavor"] = "1";
    h.config->values["locationSelectionCheckTimeout"] = "5000";
    threeLocations(h);
    h.network->set("A", 3000, 0.9);
    h.network->set("B", 1000, 0.9);
    h.network->set("C", 2000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ("A", h.chosen());
    h.network->set("C", 9000, 0.9);
    h.clock.advance(4000);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    h.clock.advance(1001);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("C", h.chosen());
    EXPECT_EQ("perfprobe", h.domainSelections().back().testReason);
}

TEST(StreamingLocationLevelTest, CdnConfigTable) {
    struct Case {
        const char* text;
        size_t entries;
        int32_t edgeThreshold;  // -1: no "edge" entry
        int32_t edgeConnect;
    } cases[] = {
        {"", 0, -1, 0},
        {"{\"cdntype\":\"edge\"}", 0, -1, 0},
        {"[1,\"x\",[]]", 0, -1, 0},
        {R"([{"cdntype":"edge"}])", 1, 3, 8000},
        {R"([{"cdntype":"edge","connectionFailureThreshold":2,"httpConnectTimeout":"900"}])", 1, 2, 900},
        {R"([{"cdntype":"edge","httpConnectTimeout":"soon"}])", 1, 3, 8000},
        {R"([{"cdntype":"edge","connectionFailureThreshold":2},{"cdntype":"edge","connectionFailureThreshold":4}])",
         1, 4, 8000},
        {R"([{"cdntype":"","connectionFailureThreshold":2},{"connectionFailureThreshold":2}])", 0, -1, 0},
        {R"([{"cdntype":12}])", 1, -1, 0},
        {"[{\"cdntype\":\"edge\"", 0, -1, 0},
    };
    for (const Case& c : cases) {
        const CdnParamTable table = StreamingLocationLevel::parseCdnConfig(c.text);
        EXPECT_EQ(c.entries, table.size()) << c.text;
        const auto edge = table.find("edge");
        if (c.edgeThreshold < 0) {
            EXPECT_TRUE(edge == table.end()) << c.text;
            continue;
        }
        ASSERT_TRUE(edge != table.end()) << c.text;
        EXPECT_EQ(c.edgeThreshold, edge->second->connectionFailureThreshold) << c.text;
        EXPECT_EQ(c.edgeConnect, edge->second->httpConnectTimeout) << c.text;
        EXPECT_EQ(8000, edge->second->httpStallTimeout) << c.text;
    }
}

TEST(StreamingLocationLevelTest, ReportTexts) {
    EXPECT_EQ("perfprobe", StreamingLocationLevel::causeText(0));
    EXPECT_EQ("dlfail", StreamingLocationLevel::causeText(4));
    EXPECT_EQ("", StreamingLocationLevel::causeText(5));
    EXPECT_EQ("mcqueen", StreamingLocationLevel::methodText(5));
    EXPECT_EQ("", StreamingLocationLevel::methodText(4));
    EXPECT_EQ("", StreamingLocationLevel::methodText(-1));
}

}  // namespace
}  // namespace ase
}  // namespace quorvex

namespace quorvex {
namespace ase {
namespace {

// A Cont level whose first report comes at the end of a probe during a
// rebuffer (its initial pick, after another stream's report, sent none)
// names a defined method.
TEST(StreamingLocationLevelTest, FirstReportOfAContLevelHasADefinedMethod) {
    SelectorHarness h;
    h.config->values["cacheSelectionAlgorithmFlavor"] = "1";
    h.standardTitle();
    for (const char* key : {"A", "B", "C"}) h.network->set(key, 3000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("a1", 1));
    ASSERT_EQ(1u, h.domainSelections().size());
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(1u, h.domainSelections().size()) << "the video level's initial pick reports nothing";
    h.selector->setPlaybackState(PLAYBACK_REBUFFERING);
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(2u, h.domainSelections().size());
    EXPECT_EQ("rebuffer", h.domainSelections()[1].testReason);
    EXPECT_EQ("maxweightedbw", h.domainSelections()[1].selectionReason);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
