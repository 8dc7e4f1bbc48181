#include "SimpleLocationSelector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "LocationSelectionFixture.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace ase {
namespace {

TEST(SimpleLocationSelectorTest, ParameterRanges) {
    struct Case {
        const char* name;
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"lowGradeModeEnterThreshold", "9999", 45000},
        {"lowGradeModeEnterThreshold", "36000000", 36000000},
        {"lowGradeModeEnterThreshold", "36000001", 45000},
        {"lowGradeModeExitThreshold", "10000", 10000},
        {"maxAttemptsOnFailure", "1", 100},
        {"maxAttemptsOnFailure", "2", 2},
        {"maxAttemptsOnFailure", "1000", 1000},
        {"maxAttemptsOnFailure", "1001", 100},
        {"maxDomainFailureWaitDuration", "999", 30000},
        {"maxDomainFailureWaitDuration", "3600000", 3600000},
    };
    for (const Case& c : cases) {
        SelectorHarness h;
        h.config->values[c.name] = c.value;
        h.create();
        const SimpleLocationSelector& s = *h.selector;
        const uint32_t read =
            std::string(c.name) == "lowGradeModeEnterThreshold"  ? s.lowGradeModeEnterThreshold()
            : std::string(c.name) == "lowGradeModeExitThreshold" ? s.lowGradeModeExitThreshold()
            : std::string(c.name) == "maxAttemptsOnFailure"      ? s.maxAttemptsOnFailure()
                                                                 : s.maxDomainFailureWaitDuration();
        EXPECT_EQ(c.expected, read) << c.name << "=" << c.value;
    }
    SelectorHarness h;
    h.config->values["lowGradeModeEnterThreshold"] = "30000";
    h.config->values["lowGradeModeExitThreshold"] = "30000";
    h.config->values["exhaustAllLocationsForFailure"] = "FALSE";
    h.create();
    EXPECT_EQ(45000u, h.selector->lowGradeModeEnterThreshold());
    EXPECT_EQ(30000u, h.selector->lowGradeModeExitThreshold());
    EXPECT_FALSE(h.selector->exhaustAllLocationsForFailure());
}

TEST(SimpleLocationSelectorTest, UnknownStreamEndsThePlayback) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    EXPECT_EQ(LOCATION_UNKNOWN_STREAM, h.select("nope"));
    EXPECT_EQ(LOCATION_UNKNOWN_STREAM, h.select("v1"));
    EXPECT_EQ("-", h.chosen());
    EXPECT_TRUE(h.lines().empty()) << "no network-failure report for an unknown stream";
}

// The failure limits apply only while buffering and, by default, only once
// some stream has run out of locations.
TEST(SimpleLocationSelectorTest, FailureLimits) {
    struct Case {
        const char* name;
        const char* exhaustAll;
        int32_t state;
        bool exhausted;
        int errors;
        uint64_t advanceMs;
        const char* wait;  // "maxDomainFailureWaitDuration"
        int32_t expected;
    } cases[] = {
        {"playing never fails", "false", PLAYBACK_PLAYING, true, 1000, 100000, "", 0},
        {"not exhausted: no limit", "true", PLAYBACK_BUFFERING, false, 1000, 100000, "", 0},
        {"exhausted: too many errors", "true", PLAYBACK_BUFFERING, true, 100, 0, "",
         LOCATION_TOO_MANY_ERRORS},
        {"exhausted: 99 errors", "true", PLAYBACK_BUFFERING, true, 99, 0, "", 0},
        {"start-up waits twice as long", "false", PLAYBACK_BUFFERING, false, 1, 45000, "", 0},
        {"start-up wait over", "false", PLAYBACK_BUFFERING, false, 1, 60001, "",
         LOCATION_DOMAIN_FAILURE_WAIT},
        {"rebuffering waits 30 s", "false", PLAYBACK_REBUFFERING, false, 1, 45000, "",
         LOCATION_DOMAIN_FAILURE_WAIT},
        {"rebuffering at 30 s", "false", PLAYBACK_REBUFFERING, false, 1, 30000, "", 0},
        {"errors in a long buffering", "false", PLAYBACK_REBUFFERING, false, 21, 60001, "3600000",
         LOCATION_BUFFERING_ERRORS},
        {"20 errors in a long buffering", "false", PLAYBACK_REBUFFERING, false, 20, 60001, "3600000", 0},
        {"errors in a buffering of 60 s", "false", PLAYBACK_REBUFFERING, false, 21, 60000, "3600000", 0},
    };
    for (const Case& c : cases) {
        SelectorHarness h;
        h.standardTitle();
        h.network->set("A", 5000, 0.9);
        h.config->values["exhaustAllLocationsForFailure"] = c.exhaustAll;
        h.config->values["maxDomainFailureWaitDuration"] = c.wait;
        h.create();
        h.selector->setPlaybackState(c.state);
        ASSERT_EQ(0, h.select("v1")) << c.name;
        if (c.exhausted) h.selector->markStreamExhausted("other");
        // Uncounted for the URL, so the location stays; counted by the selector.
        for (int i = 0; i < c.errors; ++i) h.set->downloadFailed(nullptr, -60, 0, 1, false);
        h.clock.advance(c.advanceMs);
        EXPECT_EQ(c.expected, h.select("v1")) << c.name;
        if (c.expected != 0) {
            EXPECT_EQ("networkError -60 200", h.lines().back()) << c.name;
            EXPECT_EQ(c.expected, h.select("a1", 1)) << c.name << ": final";
        }
    }
}

TEST(SimpleLocationSelectorTest, SuccessClearsTheErrorCount) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    h.selector->setPlaybackState(PLAYBACK_BUFFERING);
    ASSERT_EQ(0, h.select("v1"));
    h.selector->markStreamExhausted("other");
    for (int i = 0; i < 99; ++i) h.set->downloadFailed(nullptr, -60, 0, 1, false);
    h.set->downloadSucceeded(nullptr);
    h.set->downloadFailed(nullptr, -60, 0, 1, false);
    EXPECT_EQ(0, h.select("v1"));
}

TEST(SimpleLocationSelectorTest, ReusesAChoiceForHalfASecond) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    // The report of that choice counts as a location change: the next call
    // chooses afresh.
    h.network->set("A", 0, 0.9);
    h.network->set("B", 5000, 0.9);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("B", h.chosen());
    const auto first = h.set;
    // A better location appears; the cached choice holds for 500 ms.
    h.network->set("A", 9000, 0.9);
    h.clock.advance(500);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ(first, h.set);
    h.clock.advance(1);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ(first, h.set) << "the Orig level keeps a decided location";

    // A state change bypasses the cache, a repeated state does not.
    SelectorHarness g;
    g.standardTitle();
    g.network->set("A", 1000, 0.2);
    g.create();
    ASSERT_EQ(0, g.select("v1"));
    ASSERT_EQ("A", g.chosen());
    g.network->set("A", 0, 0.9);
    g.network->set("B", 5000, 0.9);
    ASSERT_EQ(0, g.select("v1"));
    EXPECT_EQ("A", g.chosen()) << "cached";
    g.selector->setPlaybackState(PLAYBACK_STOPPED);
    ASSERT_EQ(0, g.select("v1"));
    EXPECT_EQ("A", g.chosen()) << "same state: still cached";
    g.selector->setPlaybackState(PLAYBACK_BUFFERING);
    ASSERT_EQ(0, g.select("v1"));
    EXPECT_EQ("B", g.chosen());
}

TEST(SimpleLocationSelectorTest, ServerChangeReasons) {
    SelectorHarness h;
    h.standardTitle();
    h.title.stream(ManifestTrack::VIDEO, "v2", 6000, {{"A", 1}, {"B", 3}});
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(1u, h.serverChanges().size());
    EXPECT_EQ(SWITCH_KEY_CHANGED, h.serverChanges()[0].reason) << "first video key";
    EXPECT_EQ(3000, h.serverChanges()[0].bitrate);
    EXPECT_EQ("A", h.serverChanges()[0].monitor);
    EXPECT_EQ(h.network->monitor("A"), h.network->current);

    // A cached choice whose server changed: reason 7 and a new window.
    h.fail(3);
    h.clock.advance(400);
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(2u, h.serverChanges().size());
    EXPECT_EQ(SWITCH_SERVER_CHANGED, h.serverChanges()[1].reason);
    EXPECT_EQ(2u, h.serverChanges()[1].serverId);
    h.clock.advance(400);
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ(2u, h.serverChanges().size()) << "unchanged server: nothing sent";

    // Another video stream: the key changed.
    ASSERT_EQ(0, h.select("v2"));
    EXPECT_EQ(SWITCH_KEY_CHANGED, h.serverChanges().back().reason);
    EXPECT_EQ(6000, h.serverChanges().back().bitrate);
}

TEST(SimpleLocationSelectorTest, SilentSelectionLeavesNoTrace) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1", 2));
    EXPECT_EQ("A", h.chosen());
    EXPECT_TRUE(h.serverChanges().empty());
    EXPECT_FALSE(h.network->current);
    // Nothing was recorded, so the next real selection chooses afresh and reports.
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ(1u, h.serverChanges().size());
    ASSERT_EQ(0, h.select("v1", 2));
    EXPECT_EQ(1u, h.serverChanges().size());
}

TEST(SimpleLocationSelectorTest, LowGradeModeHysteresis) {
    struct Step {
        uint32_t level;
        bool flag;
        bool lowGrade;
    } steps[] = {{45000, true, false}, {45001, false, false}, {45001, true, true},
                 {30001, true, true},  {30000, true, false},  {90000, true, true}};
    SelectorHarness h;
    h.title.location("A", 1, 1).location("L", 2, 1).server(1, "s1").server(2, "cheap", "", true);
    h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"A", 1}, {"L", 2}});
    h.network->set("A", 5000, 0.9);
    h.network->set("L", 5000, 0.9);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    EXPECT_EQ("A", h.chosen());
    for (const Step& s : steps) {
        h.selector->updateBufferLevel(s.level, s.flag);
        EXPECT_EQ(s.lowGrade, h.selector->isLowGradeMode()) << s.level << " " << s.flag;
        EXPECT_EQ(s.lowGrade, h.selector->isLowGradeOrProbing());
        h.clock.advance(600);
        ASSERT_EQ(0, h.select("v1"));
        EXPECT_EQ(s.lowGrade ? "L" : "A", h.chosen()) << s.level << " " << s.flag;
    }
}

// The per-location JSON of a selection report, read by python's json module.
TEST(SimpleLocationSelectorTest, LocationsJsonIsValidJson) {
    SelectorHarness h;
    h.title.location("q\"uote", 1, 1)
        .location("back\\slash", 2, 1)
        .location("nobw", 3, 1)
        .location("noip", 4, 1);
    h.title.server(1, "s1");
    h.title.stream(ManifestTrack::VIDEO, "v1", 3000, {{"q\"uote", 1}});
    h.network->set("q\"uote", 5000, 0.9);
    h.network->monitor("q\"uote")->ip = "192.0.2.1";
    h.network->monitor("q\"uote")->connectMean = 12;
    h.network->set("back\\slash", 700, 0.5);
    h.network->monitor("back\\slash")->ip = "2001:db8::\"1";
    h.network->monitor("nobw")->ip = "192.0.2.3";
    h.network->set("noip", 100, 0.5);
    h.create();
    ASSERT_EQ(0, h.select("v1"));
    ASSERT_EQ(1u, h.domainSelections().size());
    EXPECT_EQ((std::vector<std::string>{"cdnSelected 1 s1 startup fastselection",
                                        "startupEvent domainselected", "serverSelected 1 6"}),
              h.lines());
    const quorvex::test::CommandResult parsed = quorvex::test::runPython(
        "import json, sys\n"
        "for o in json.loads(sys.stdin.read()):\n"
        "    print('%s|%s|%d|%d|%s' % (o['id'], o['ip'], o['rtt'], o['bw'], ','.join(o.keys())))\n",
        h.domainSelections()[0].locationsJson);
    ASSERT_EQ(0, parsed.exitCode) << h.domainSelections()[0].locationsJson;
    EXPECT_EQ(
        "back\\slash|2001:db8::\"1|0|700|id,ip,rtt,bw\n"
        "q\"uote|192.0.2.1|12|5000|id,ip,rtt,bw\n",
        parsed.output);

    // No location with a throughput and an address: the empty text.
    SelectorHarness g;
    g.standardTitle();
    g.network->set("A", 5000, 0.9);
    g.create();
    ASSERT_EQ(0, g.select("v1"));
    ASSERT_EQ(1u, g.domainSelections().size());
    EXPECT_EQ("", g.domainSelections()[0].locationsJson);
}

TEST(SimpleLocationSelectorTest, PendingManifestIsAppliedByTheNextSelection) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    EXPECT_FALSE(h.selector->servingStream("v9"));
    TitleBuilder second;
    second.location("A", 1, 1).server(1, "s1");
    second.stream(ManifestTrack::VIDEO, "v9", 9000, {{"A", 1}});
    second.stream(ManifestTrack::TIMED_TEXT, "t1", 1, {{"A", 1}});
    h.selector->addManifest(second.manifest);
    EXPECT_FALSE(h.selector->servingStream("v9"));
    ASSERT_EQ(0, h.select("v9"));
    EXPECT_EQ("A", h.chosen());
    EXPECT_TRUE(h.selector->servingStream("v1")) << "streams of earlier manifests stay";
    EXPECT_FALSE(h.selector->servingStream("t1")) << "only audio and video";
}

// Manifests arrive on the player's thread while the request manager selects.
TEST(SimpleLocationSelectorTest, ManifestsAddedFromAnotherThread) {
    SelectorHarness h;
    h.standardTitle();
    h.network->set("A", 5000, 0.9);
    h.create();
    std::vector<std::shared_ptr<Manifest>> manifests;
    for (int i = 0; i < 50; ++i) {
        TitleBuilder title;
        title.location("A", 1, 1).server(1, "s1");
        title.stream(ManifestTrack::VIDEO, "m" + std::to_string(i), 1000 + i, {{"A", 1}});
        manifests.push_back(title.manifest);
    }
    std::atomic<bool> done{false};
    std::thread player([&] {
        for (const auto& manifest : manifests) {
            h.selector->addManifest(manifest);
            std::this_thread::yield();
        }
        done = true;
    });
    int selections = 0;
    while (!done || selections < 100) {
        ASSERT_EQ(0, h.select("v1"));
        ++selections;
    }
    player.join();
    ASSERT_EQ(0, h.select("m49"));
    EXPECT_EQ("A", h.chosen());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
