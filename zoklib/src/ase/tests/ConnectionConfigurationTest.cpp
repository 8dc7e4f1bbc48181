#include <gtest/gtest.h>

#include "ConnectionConfiguration.h"
#include "FilePersistentStore.h"
#include "MapConfig.h"
#include "RecordingStreamingReporter.h"
#include "SimpleStreamingStatistics.h"
#include "StubLocationSetMonitor.h"
#include "TempDir.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

// A network monitor that only has a current monitor.
class CurrentOnlyNetworkMonitor : public INetworkMonitor {
public:
    std::shared_ptr<quorvex::test::StubLocationSetMonitor> current;
    void setCurrentMonitor(const std::shared_ptr<ILocationSetMonitor>&) override {}
    std::shared_ptr<ILocationSetMonitor> locationSetMonitor(const std::string&) override { return current; }
    std::shared_ptr<ILocationSetMonitor> currentMonitor() override { return current; }
    void close() override {}
    Variant state() override { return Variant(); }
    void setListener(const std::shared_ptr<EventListener>&) override {}
    void addServingLocations(const std::vector<std::shared_ptr<ManifestServingLocation>>&) override {}
    uint32_t predictThroughputForKey(const std::string&, int32_t&, double&) override { return 0; }
    uint32_t predictThroughput(const std::shared_ptr<ILocationSetMonitor>&, int32_t&, double&) override {
        return 0;
    }
};

ConnectionSettings settings(bool pipelined, uint32_t count, uint32_t primary, uint32_t buffer = 0) {
    ConnectionSettings s;
    s.pipelined = pipelined;
    s.connectionCount = count;
    s.primaryConnectionCount = primary;
    s.socketReceiveBufferSize = buffer;
    return s;
}

class ConnectionConfigurationTest : public ::testing::Test {
protected:
    void withMonitor(uint32_t meanConnectTime, uint32_t throughput = 0) {
        network->current = std::make_shared<quorvex::test::StubLocationSetMonitor>("a", throughput, 1.0);
        network->current->meanConnectTime = meanConnectTime;
    }
    std::shared_ptr<SimpleConnectionConfiguration> simple() {
        return std::make_shared<SimpleConnectionConfiguration>(config, network, reporter);
    }
    std::shared_ptr<AutoTuneConnectionConfiguration> autoTune() {
        return std::make_shared<AutoTuneConnectionConfiguration>(config, store, network, statistics,
                                                                 reporter);
    }

    quorvex::test::VirtualClock clock;
    quorvex::test::TempDir folder;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
    std::shared_ptr<CurrentOnlyNetworkMonitor> network = std::make_shared<CurrentOnlyNetworkMonitor>();
    std::shared_ptr<quorvex::test::RecordingStreamingReporter> reporter =
        std::make_shared<quorvex::test::RecordingStreamingReporter>();
    std::shared_ptr<FilePersistentStore> store = std::make_shared<FilePersistentStore>(folder.path());
    std::shared_ptr<SimpleStreamingStatistics> statistics = std::make_shared<SimpleStreamingStatistics>();
};

TEST_F(ConnectionConfigurationTest, CountsAndBufferSizesFromTheParameters) {
    struct Case {
        std::map<std::string, std::string> values;
        uint32_t max, target;
        ConnectionSettings audio, video;
    };
    const std::vector<Case> cases = {
        {{}, 3, 3, settings(false, 1, 1), settings(false, 1, 1)},
        {{{"maxParallelConnections", "0"}}, 1, 1, settings(false, 1, 1), settings(false, 1, 1)},
        {{{"maxParallelConnections", "5"}, {"pipelineEnabled", "TRUE"}},
         5,
         5,
         settings(false, 1, 1),
         settings(true, 5, 5)},
        {{{"targetPrimaryConnections", "2"}, {"pipelineEnabled", "1"}, {"socketReceiveBufferSize", "65536"}},
         3,
         2,
         settings(false, 1, 1, 65536),
         settings(true, 3, 2, 65536)},
        {{{"socketReceiveBufferSize", "1000"}, {"videoSocketReceiveBufferSize", "2000"}},
         3,
         3,
         settings(false, 1, 1, 1000),
         settings(false, 1, 1, 2000)},
        {{{"maxParallelConnections", "1"}, {"pipelineEnabled", "true"}},
         1,
         1,
         settings(false, 1, 1),
         settings(true, 1, 1)},
    };
    for (const Case& c : cases) {
        config->values = c.values;
        auto s = simple();
        EXPECT_EQ(c.max, s->maxParallelConnections());
        EXPECT_EQ(c.target, s->targetPrimaryConnections());
        EXPECT_EQ(c.audio, s->getConnectionSettings(MEDIA_AUDIO));
        EXPECT_EQ(c.video, s->getConnectionSettings(MEDIA_VIDEO));
        EXPECT_EQ(c.video, s->getConnectionSettings(static_cast<MediaType>(7)));
    }
}

TEST_F(ConnectionConfigurationTest, TheMeanConnectTimeCapsTheConnections) {
    struct Case {
        const char* limits;
        uint32_t mean;
        uint32_t max;
        bool reported;
        uint32_t reportedMax;
    };
    const std::vector<Case> cases = {
        {"20:50:100", 30, 2, true, 2}, {"20:50:100", 10, 1, true, 1}, {"20:50:100", 150, 3, true, 3},
        {"20:50:100", 50, 3, true, 3}, {"20:50:100", 0, 3, false, 0}, {"20:x:100", 30, 3, true, 3},
        {"20::100", 30, 2, true, 2},   {":::", 30, 3, false, 0},      {"", 30, 3, false, 0},
    };
    for (const Case& c : cases) {
        config->values = {{"rttsForMaxConnectionsLimit", c.limits}, {"maxParallelConnections", "3"}};
        withMonitor(c.mean);
        reporter->calls.clear();
        auto s = simple();
        EXPECT_EQ(c.max, s->maxParallelConnections()) << c.limits << " " << c.mean;
        EXPECT_LE(s->targetPrimaryConnections(), c.max);
        const auto reports = reporter->named("connectionLimitChanged");
        ASSERT_EQ(c.reported ? 1u : 0u, reports.size()) << c.limits << " " << c.mean;
        if (c.reported) {
            EXPECT_EQ(3, reports[0]["previousMax"].integer());
            EXPECT_EQ(c.reportedMax, reports[0]["limitedMax"].integer());
            EXPECT_EQ(c.mean, reports[0]["meanConnectTime"].integer());
        }
    }
    // With 150 ms and a maximum of 6, n = 4.
    config->values = {{"rttsForMaxConnectionsLimit", "20:50:100"}, {"maxParallelConnections", "6"}};
    withMonitor(150);
    EXPECT_EQ(4u, simple()->maxParallelConnections());
    // Without a current monitor nothing is capped.
    network->current.reset();
    reporter->calls.clear();
    EXPECT_EQ(6u, simple()->maxParallelConnections());
    EXPECT_TRUE(reporter->calls.empty());
}

TEST_F(ConnectionConfigurationTest, PipeliningAndTheSingleConnectionThreshold) {
    config->values = {{"pipelineEnabled", "true"}, {"singleConnectionThreshold", "20000"}};
    auto s = simple();
    EXPECT_TRUE(s->nextTimerDeadline().isInfinite());
    s->setPipeliningSupported(true);
    // A change while pipelining is enabled makes the timer due at once.
    EXPECT_EQ(clock.now(), s->nextTimerDeadline());
    withMonitor(0, 20000);
    s->onTimer();
    EXPECT_TRUE(s->getConnectionSettings(MEDIA_VIDEO).pipelined);
    EXPECT_TRUE(s->nextTimerDeadline().isInfinite());
    network->current->setThroughput(20001);
    s->onTimer();
    EXPECT_EQ(settings(false, 1, 1), s->getConnectionSettings(MEDIA_VIDEO));

    auto unsupported = simple();
    unsupported->setPipeliningSupported(false);
    EXPECT_EQ(settings(false, 1, 1), unsupported->getConnectionSettings(MEDIA_VIDEO));
    unsupported->setPipeliningSupported(true);
    EXPECT_EQ(settings(false, 1, 1), unsupported->getConnectionSettings(MEDIA_VIDEO));

    config->values = {{"connectionConfigurationTimer", "1500"}};
    auto timed = simple();
    EXPECT_EQ(clock.now() + net::MicroTime(1500000), timed->nextTimerDeadline());
    clock.advance(700);
    timed->onTimer();
    EXPECT_EQ(clock.now() + net::MicroTime(1500000), timed->nextTimerDeadline());
}

// The probe walk on the virtual clock: each timer step either waits for the
// buffer, runs a probe for probingLength, or judges it against the baseline.
TEST_F(ConnectionConfigurationTest, AutoTuneWalksWhileEachStepImproves) {
    struct Case {
        const char* what;
        const char* remembered;
        uint32_t max;
        std::vector<uint32_t> throughputs;  // measured at the end of each probe, after the baseline
        uint32_t chosen;
        std::vector<uint32_t> probed;
    };
    const std::vector<Case> cases = {
        {"up while better", "2", 5, {1100, 1200, 1200}, 4, {3, 4, 5}},
        {"up fails, down once", "2", 5, {1000, 1100}, 1, {3, 1}},
        {"up fails, down fails", "2", 5, {1050, 900}, 2, {3, 1}},
        {"at the maximum: down", "7", 3, {1060, 1000}, 2, {2, 1}},
        {"from one, up", "", 3, {1300, 1300}, 2, {2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.remembered)
            store->saveString(IPersistentStore::PersistedLnc, c.remembered);
        else
            store->saveString(IPersistentStore::PersistedLnc, "");
        config->values = {{"pipelineEnabled", "true"},
                          {"maxParallelConnections", std::to_string(c.max)},
                          {"probingWatermarkLevel", "45000"},
                          {"probingLength", "60000"}};
        withMonitor(0, 1000);
        reporter->calls.clear();
        auto a = autoTune();
        a->setPipeliningSupported(true);
        statistics->setPlaybackPosition(TimeValue(0, 1));
        statistics->setTrackBufferEnd(1, TimeValue(45000, 1000));
        std::vector<uint32_t> probed;
        size_t next = 0;
        for (int step = 0; step < 40 && a->state() != AutoTuneConnectionConfiguration::Done; ++step) {
            a->onTimer();
            if (a->state() == AutoTuneConnectionConfiguration::WaitingForBuffer) {
                // Exactly at the watermark is not above it.
                a->onTimer();
                ASSERT_EQ(AutoTuneConnectionConfiguration::WaitingForBuffer, a->state());
                statistics->setTrackBufferEnd(1, TimeValue(45001, 1000));
                a->onTimer();
                ASSERT_EQ(AutoTuneConnectionConfiguration::Probing, a->state());
                probed.push_back(a->getConnectionSettings(MEDIA_VIDEO).connectionCount);
                statistics->setTrackBufferEnd(1, TimeValue(45000, 1000));
                clock.advance(60000);
                a->onTimer();  // not later than the probe's end yet
                ASSERT_EQ(AutoTuneConnectionConfiguration::Probing, a->state());
                clock.advance(1);
                ASSERT_LT(next, c.throughputs.size());
                network->current->setThroughput(c.throughputs[next++]);
                a->onTimer();
            }
        }
        ASSERT_EQ(AutoTuneConnectionConfiguration::Done, a->state());
        EXPECT_EQ(c.probed, probed);
        EXPECT_EQ(c.chosen, a->currentConnections());
        const auto selected = reporter->named("connectionCountSelected");
        ASSERT_EQ(1u, selected.size());
        EXPECT_EQ(a->initialConnections(), selected[0]["initialCount"].integer());
        EXPECT_EQ(c.chosen, selected[0]["selectedCount"].integer());
        EXPECT_EQ(c.max, selected[0]["maxCount"].integer());
        EXPECT_EQ(c.chosen > 1, a->getConnectionSettings(MEDIA_VIDEO).pipelined);
        a.reset();
        EXPECT_EQ(std::to_string(c.chosen), store->loadString(IPersistentStore::PersistedLnc));
    }
}

TEST_F(ConnectionConfigurationTest, AutoTuneStartsFromTheRememberedCount) {
    config->values = {{"pipelineEnabled", "true"}, {"maxParallelConnections", "3"}};
    for (const auto& c : std::vector<std::pair<const char*, uint32_t>>{
             {"", 1}, {"x", 1}, {"0", 1}, {"2", 2}, {"7", 3}, {"-1", 3}}) {
        store->saveString(IPersistentStore::PersistedLnc, c.first);
        auto a = autoTune();
        EXPECT_EQ(c.second, a->currentConnections()) << c.first;
        EXPECT_EQ(c.second > 1, a->getConnectionSettings(MEDIA_VIDEO).pipelined) << c.first;
        a.reset();
        EXPECT_EQ(std::to_string(c.second), store->loadString(IPersistentStore::PersistedLnc));
    }
    // Without pipelining nothing is probed; a failed parallel set-up ends it.
    store->saveString(IPersistentStore::PersistedLnc, "2");
    auto a = autoTune();
    a->onTimer();
    EXPECT_EQ(AutoTuneConnectionConfiguration::Idle, a->state());
    a->disableParallelConnections();
    EXPECT_EQ(AutoTuneConnectionConfiguration::Done, a->state());
    EXPECT_EQ(settings(false, 1, 1), a->getConnectionSettings(MEDIA_VIDEO));
    EXPECT_EQ(2u, a->currentConnections());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
