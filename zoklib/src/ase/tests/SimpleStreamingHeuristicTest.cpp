#include "SimpleStreamingHeuristic.h"

#include <gtest/gtest.h>

#include "ConnectionConfiguration.h"
#include "IConnectionConfiguration.h"
#include "IStreamSelector.h"
#include "IStreamingStatistics.h"
#include "LocationSelectionFixture.h"

namespace quorvex {
namespace ase {
namespace {

// Counts the documents saved under each key; loads nothing.
class CountingStore : public IPersistentStore {
public:
    std::string loadString(PersistentStoreKey) override { return std::string(); }
    base::Variant loadVariant(PersistentStoreKey) override { return base::Variant(); }
    int32_t saveString(PersistentStoreKey key, const std::string&) override {
        ++saves[key];
        return OK;
    }
    int32_t saveVariant(PersistentStoreKey key, const base::Variant&) override {
        ++saves[key];
        return OK;
    }
    std::map<int, int> saves;
};

struct HeuristicHarness {
    HeuristicHarness() { h.standardTitle(); }
    std::shared_ptr<IStreamingHeuristic> create() {
        std::shared_ptr<IStreamingHeuristic> heuristic;
        EXPECT_EQ(0, SimpleStreamingHeuristic::create(h.title.manifest, h.config, store, h.reporter, nullptr,
                                                      "wifi", heuristic));
        return heuristic;
    }
    // Some data on location A, so that the monitor has something to save.
    static void feed(IStreamingHeuristic& heuristic, SelectorHarness& h) {
        const auto monitor = heuristic.getNetworkMonitor()->locationSetMonitor("A");
        ASSERT_TRUE(monitor);
        for (int i = 0; i < 30; ++i) {
            h.clock.advance(100);
            monitor->dataReceived(MEDIA_VIDEO, 50000, false);
        }
        monitor->downloadStopped(MEDIA_VIDEO);
    }

    SelectorHarness h;
    std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
};

TEST(SimpleStreamingHeuristicTest, ConnectionConfigurationKind) {
    struct Case {
        const char* value;
        bool autoTune;
    } cases[] = {{nullptr, false}, {"", false}, {"0", false},   {"false", false},
                 {"yes", false},   {"1", true}, {"true", true}, {"TRUE", true}};
    for (const Case& c : cases) {
        HeuristicHarness harness;
        if (c.value) harness.h.config->values["autoTuneConnectionsEnabled"] = c.value;
        const auto heuristic = harness.create();
        ASSERT_TRUE(heuristic);
        const auto configuration = heuristic->getConnectionConfiguration();
        const char* name = c.value ? c.value : "(unset)";
        EXPECT_EQ(c.autoTune,
                  std::dynamic_pointer_cast<AutoTuneConnectionConfiguration>(configuration) != nullptr)
            << name;
        EXPECT_EQ(!c.autoTune,
                  std::dynamic_pointer_cast<SimpleConnectionConfiguration>(configuration) != nullptr)
            << name;
    }
}

TEST(SimpleStreamingHeuristicTest, GettersHandOutTheSameParts) {
    HeuristicHarness harness;
    const auto heuristic = harness.create();
    EXPECT_TRUE(heuristic->getNetworkMonitor());
    EXPECT_TRUE(heuristic->getStreamSelector());
    EXPECT_TRUE(heuristic->getLocationSelector());
    EXPECT_TRUE(heuristic->getConnectionConfiguration());
    EXPECT_TRUE(heuristic->getStreamingStatistics());
    EXPECT_EQ(heuristic->getNetworkMonitor(), heuristic->getNetworkMonitor());
    EXPECT_EQ(heuristic->getStreamSelector(), heuristic->getStreamSelector());
    EXPECT_EQ(heuristic->getLocationSelector(), heuristic->getLocationSelector());
    EXPECT_EQ(heuristic->getConnectionConfiguration(), heuristic->getConnectionConfiguration());
    EXPECT_EQ(heuristic->getStreamingStatistics(), heuristic->getStreamingStatistics());
    // The location selector has the title's streams and the monitor its locations.
    std::shared_ptr<IStreamingLocationSet> set;
    EXPECT_EQ(0, heuristic->getLocationSelector()->selectLocation("v1", set, 0));
    ASSERT_TRUE(set);
    EXPECT_EQ(heuristic->getNetworkMonitor()->locationSetMonitor(set->key()), set->monitor());
}

// The heuristic's end saves the monitor's history, even while the monitor is
// still held elsewhere; a heuristic replaced in the output pointer ends too.
TEST(SimpleStreamingHeuristicTest, EndingSavesTheNetworkMonitor) {
    HeuristicHarness harness;
    auto heuristic = harness.create();
    HeuristicHarness::feed(*heuristic, harness.h);
    const auto monitor = heuristic->getNetworkMonitor();
    EXPECT_EQ(0, harness.store->saves[IPersistentStore::StreamDownloadSpeed]);
    heuristic.reset();
    EXPECT_EQ(1, harness.store->saves[IPersistentStore::StreamDownloadSpeed]);

    heuristic = harness.create();
    HeuristicHarness::feed(*heuristic, harness.h);
    std::shared_ptr<IStreamingHeuristic> replaced = heuristic;
    heuristic.reset();
    EXPECT_EQ(0, SimpleStreamingHeuristic::create(harness.h.title.manifest, harness.h.config, harness.store,
                                                  harness.h.reporter, nullptr, "wifi", replaced));
    EXPECT_EQ(2, harness.store->saves[IPersistentStore::StreamDownloadSpeed]);
}

// With the real network monitor: downloads that keep failing at one
// location move the stream to the next, and the selection follows.
TEST(SimpleStreamingHeuristicTest, DownloadFailuresMoveTheStreamToTheNextLocation) {
    HeuristicHarness harness;
    const auto heuristic = harness.create();
    const auto selector = heuristic->getLocationSelector();
    std::shared_ptr<IStreamingLocationSet> set;
    ASSERT_EQ(0, selector->selectLocation("v1", set, 0));
    ASSERT_EQ("A", set->key());
    EXPECT_EQ(heuristic->getNetworkMonitor()->currentMonitor(), set->monitor());
    for (int i = 0; i < 6; ++i) set->downloadFailed(nullptr, -70, 1, 0, false);
    harness.h.clock.advance(600);
    ASSERT_EQ(0, selector->selectLocation("v1", set, 0));
    EXPECT_EQ("B", set->key());
    EXPECT_EQ(heuristic->getNetworkMonitor()->currentMonitor(), set->monitor());
    for (int i = 0; i < 3; ++i) set->urlRejected(nullptr, 0, 404);
    harness.h.clock.advance(600);
    ASSERT_EQ(0, selector->selectLocation("v1", set, 0));
    EXPECT_EQ("C", set->key());
    bool failover = false;
    for (const base::Variant& c : harness.h.reporter->named("cdnSelected"))
        failover |= c["testReason"].string() == "dlfail" && c["selectionReason"].string() == "nextdomain";
    EXPECT_TRUE(failover);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
