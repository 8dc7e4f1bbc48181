#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LocationSetMonitor.h"
#include "MapConfig.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

class RecordingListener : public ILocationSetMonitor::Listener {
public:
    void monitorUpdated(const std::string& key, const Variant& state) override {
        keys.push_back(key);
        states.push_back(state);
    }
    std::vector<std::string> keys;
    std::vector<Variant> states;
};

class LocationSetMonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<LocationSetMonitor> make(std::map<std::string, std::string> values = {}) {
        config->values = std::move(values);
        return LocationSetMonitor::create("cdn-a", config);
    }
    // A video report after ms more milliseconds.
    void video(LocationSetMonitor& m, uint64_t ms, uint32_t bytes, bool untimed = false) {
        clock.advance(ms);
        m.dataReceived(MEDIA_VIDEO, bytes, untimed);
    }

    quorvex::test::VirtualClock clock;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
};

TEST_F(LocationSetMonitorTest, ParametersReadWithTheirRangesAndDefaults) {
    MapConfig c;
    LocationSetMonitorParameters p = readLocationSetMonitorParameters(c);
    EXPECT_EQ(5000, p.throughputHalflife);
    EXPECT_EQ(15000, p.throughputWarmupTime);
    EXPECT_EQ(36000000, p.measurementHalflifeMs);
    EXPECT_EQ(600000, p.confidenceTimeMs);
    EXPECT_EQ(18000, p.distributionHalflifeSamples);
    EXPECT_EQ(1800, p.distributionWarmupSamples);
    EXPECT_EQ(250, p.calculationInterval);
    EXPECT_NEAR(1.0 - 1.0 / std::sqrt(p.effectiveSamples), p.confidenceNormaliser, 1e-15);
    EXPECT_GT(p.confidenceNormaliser, 0.9);

    struct Case {
        const char* name;
        const char* text;
        int32_t LocationSetMonitorParameters::*field;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"throughputHalflife", "99", &LocationSetMonitorParameters::throughputHalflife, 5000},
        {"throughputHalflife", "100", &LocationSetMonitorParameters::throughputHalflife, 100},
        {"throughputHalflife", "120ms", &LocationSetMonitorParameters::throughputHalflife, 120},
        {"throughputHalflife", "ms120", &LocationSetMonitorParameters::throughputHalflife, 5000},
        {"throughputHalflife", "99999999999", &LocationSetMonitorParameters::throughputHalflife, 5000},
        {"minimumPauseTime", "-1", &LocationSetMonitorParameters::minimumPauseTime, 100},
        {"minimumPauseTime", "0", &LocationSetMonitorParameters::minimumPauseTime, 0},
        {"connectTimeHalflife", "0", &LocationSetMonitorParameters::connectTimeHalflife, 20},
        {"maxConfidenceTime", "60", &LocationSetMonitorParameters::confidenceTimeMs, 60000},
        {"minMeasurementTime", "30", &LocationSetMonitorParameters::confidenceTimeMs, 30000},
        {"shortTermThreshold", "999", &LocationSetMonitorParameters::shortTermThreshold, 30000},
        {"distributionClusters", "1", &LocationSetMonitorParameters::distributionClusters, 20},
        {"distributionUpdateInterval", "99", &LocationSetMonitorParameters::distributionUpdateInterval, 2000},
        {"distributionWarmup", "0", &LocationSetMonitorParameters::distributionWarmupSamples, 0},
        {"throughputCalculcationInterval", "500", &LocationSetMonitorParameters::calculationInterval, 500},
        {"throughputCalculationInterval", "500", &LocationSetMonitorParameters::calculationInterval, 250},
        // A huge half-life stays a positive number of milliseconds.
        {"measurementHalflife", "2147483", &LocationSetMonitorParameters::measurementHalflifeMs, 2147483000},
        {"measurementHalflife", "2147484", &LocationSetMonitorParameters::measurementHalflifeMs, 2147483647},
    };
    for (const Case& k : cases) {
        c.values = {{k.name, k.text}};
        EXPECT_EQ(k.expected, readLocationSetMonitorParameters(c).*k.field) << k.name << "=" << k.text;
    }
    c.values = {{"throughputHalflife", "200"}};
    EXPECT_EQ(600, readLocationSetMonitorParameters(c).throughputWarmupTime);
    c.values = {{"distributionUpdateInterval", "1000"}, {"distributionHalflife", "60"}};
    EXPECT_EQ(60, readLocationSetMonitorParameters(c).distributionHalflifeSamples);
}

TEST_F(LocationSetMonitorTest, ANewMonitorHasNothingToSay) {
    auto m = make();
    EXPECT_EQ(0u, m->currentThroughput(clock.now()));
    double confidence = -1;
    EXPECT_EQ(0u, m->predict(0, confidence));
    EXPECT_DOUBLE_EQ(0.24, confidence);
    const Variant state = m->toVariant();
    EXPECT_EQ(0, state["t"].integer());
    EXPECT_EQ(0, state["cn"].integer());
    EXPECT_EQ(0, state["cs"].integer());
    EXPECT_EQ(Variant::Type::StringMap, state["d"].type());
    EXPECT_EQ(Variant::Type::String, state["ip"].type());
    EXPECT_EQ("", state["ip"].string());
    EXPECT_EQ(-1, m->level());
    EXPECT_EQ("cdn-a", m->locationSetKey());

    // Audio before the first video report changes nothing.
    m->dataReceived(MEDIA_AUDIO, 500000, false);
    EXPECT_EQ(0u, m->lastDataTime());
    clock.advance(2000);
    EXPECT_EQ(0u, m->currentThroughput(clock.now()));
}

TEST_F(LocationSetMonitorTest, MeasurementNeedsTimeOrBytesThenAveragesUntilTheWarmupEnds) {
    struct Case {
        uint32_t first, second;
        uint64_t ms;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {25000, 25000, 500, 0},           // both minimums missed
        {25000, 25000, 1000, 400},        // the time reached
        {49152, 49152, 500, 1572},        // the bytes reached
        {1000000, 1000000, 10000, 1600},  // warm-up average
        // 600 MiB in 10 s: the product by 8 needs more than 32 bits.
        {314572800, 314572800, 10000, 503316},
    };
    for (const Case& c : cases) {
        auto m = make();
        video(*m, 0, c.first);
        video(*m, c.ms, c.second);
        EXPECT_EQ(c.expected, m->currentThroughput(clock.now())) << c.first << " in " << c.ms;
    }
}

TEST_F(LocationSetMonitorTest, AfterTheWarmupTheFilterIsReadAtMostEvery250Ms) {
    auto m = make({{"throughputWarmupTime", "1000"}});
    for (int i = 0; i < 30; ++i) video(*m, 100, 12500);  // 1000 kbit/s
    const uint32_t first = m->currentThroughput(clock.now());
    EXPECT_GT(first, 0u);
    for (int i = 0; i < 1; ++i) video(*m, 100, 125000);  // ten times faster
    EXPECT_EQ(first, m->currentThroughput(clock.now()));
    video(*m, 200, 125000);
    EXPECT_GT(m->currentThroughput(clock.now()), first);
}

TEST_F(LocationSetMonitorTest, DataOlderThanTheShortTermThresholdGivesNothing) {
    auto m = make();
    video(*m, 0, 100000);
    video(*m, 1000, 100000);
    clock.advance(30000);
    EXPECT_GT(m->currentThroughput(clock.now()), 0u);
    clock.advance(1);
    EXPECT_EQ(0u, m->currentThroughput(clock.now()));
}

TEST_F(LocationSetMonitorTest, OnlyPausesLongerThanTheMinimumAreCutOut) {
    for (const auto& c : std::vector<std::pair<uint64_t, uint32_t>>{{100, 14545}, {101, 16000}}) {
        auto m = make();
        video(*m, 0, 500000);
        video(*m, 1000, 500000);
        m->downloadStopped(MEDIA_VIDEO);
        clock.advance(c.first);
        m->dataReceived(MEDIA_VIDEO, 1000000, false);
        // 2 MB over 1000 ms plus the pause when it counts.
        video(*m, 0, 0);
        EXPECT_EQ(c.second, m->currentThroughput(clock.now())) << c.first;
    }
}

TEST_F(LocationSetMonitorTest, UntimedReportsCountOnlyOutsideTheStateAfterALongPause) {
    auto m = make();
    video(*m, 0, 500000);
    video(*m, 1000, 500000);  // counted 1000000 over 1000 ms
    m->downloadStopped(MEDIA_VIDEO);
    clock.advance(5000);
    m->dataReceived(MEDIA_VIDEO, 500000, true);  // after the pause: not counted
    EXPECT_EQ(8000u, m->currentThroughput(clock.now()));
    m->dataReceived(MEDIA_AUDIO, 250000, true);  // untimed audio: never counted
    EXPECT_EQ(8000u, m->currentThroughput(clock.now()));
    video(*m, 0, 250000);        // timed: counted, and ends the state
    video(*m, 0, 250000, true);  // now counted as if timed
    EXPECT_EQ(12000u, m->currentThroughput(clock.now()));
}

TEST_F(LocationSetMonitorTest, ConnectTimesGiveTheMeanInMsAndTheVarianceInMsSquared) {
    auto m = make();
    m->connectionEstablished(net::MicroTime(100000), "10.0.0.1");
    uint32_t mean = 0, variance = 0;
    m->connectTimeStats(mean, variance);
    EXPECT_EQ(3u, mean);
    // (w x^2 - (w x)^2) in us^2 is w(1-w) x^2; in ms^2 that is about 329.
    const double w = 1.0 - std::pow(0.5, 1.0 / 20);
    EXPECT_NEAR(w * (1 - w) * 100.0 * 100.0, variance, 1.0);
    EXPECT_EQ("10.0.0.1", m->lastServerIp());

    // Equal set-up times give a variance near 0 (the averages start at 0),
    // never a wrapped difference.
    auto steady = make();
    for (int i = 0; i < 200; ++i) steady->connectionEstablished(net::MicroTime(33333), "h");
    steady->connectTimeStats(mean, variance);
    EXPECT_EQ(33u, mean);
    EXPECT_LT(variance, 5u);
}

TEST_F(LocationSetMonitorTest, PredictionsAreReusedFor250Ms) {
    auto m = make();
    double first = 0, second = 0;
    EXPECT_EQ(3750u, m->predict(5000, first));
    clock.advance(249);
    EXPECT_EQ(3750u, m->predict(8000, second));
    EXPECT_EQ(first, second);
    clock.advance(1);
    EXPECT_EQ(6000u, m->predict(8000, second));
}

TEST_F(LocationSetMonitorTest, TheDistributionIsFedEveryIntervalAndTheListenerToldWithThePrediction) {
    auto m = make({{"throughputWarmupTime", "1000"}});
    auto listener = std::make_shared<RecordingListener>();
    m->setListener(listener);
    for (int i = 0; i < 100; ++i) video(*m, 100, 25000);  // 2000 kbit/s for 10 s
    EXPECT_FALSE(listener->states.empty());
    EXPECT_LE(listener->states.size(), 5u);
    const Variant& state = listener->states.back();
    EXPECT_EQ("cdn-a", listener->keys.back());
    EXPECT_EQ(Variant::Type::Integer, state["p"].type());
    EXPECT_EQ(Variant::Type::Double, state["cf"].type());
    EXPECT_GT(state["t"].integer(), 0);
    EXPECT_GT(m->distribution()->effectiveCount(clock.now()), 3.0);

    m->setListener(nullptr);
    const size_t told = listener->states.size();
    for (int i = 0; i < 50; ++i) video(*m, 100, 25000);
    EXPECT_EQ(told, listener->states.size());
}

TEST_F(LocationSetMonitorTest, SavedStateRestoresHistoryButNotTheMeasurement) {
    auto m = make();
    m->connectionEstablished(net::MicroTime(80000), "192.0.2.7");
    for (int i = 0; i < 100; ++i) video(*m, 100, 25000);
    const Variant state = m->toVariant();

    clock.advance(60000);
    auto restored = make();
    restored->fromVariant(state);
    EXPECT_EQ(state["t"].integer(), static_cast<int64_t>(restored->lastDataTime()));
    EXPECT_EQ("192.0.2.7", restored->lastServerIp());
    EXPECT_EQ(0u, restored->currentThroughput(clock.now()));
    uint32_t mean = 0, variance = 0, mean2 = 0, variance2 = 0;
    m->connectTimeStats(mean, variance);
    restored->connectTimeStats(mean2, variance2);
    EXPECT_EQ(mean, mean2);
    double confidence = 0;
    EXPECT_NEAR(2100.0, restored->predict(0, confidence), 300.0);
    EXPECT_NEAR(restored->distribution()->effectiveCount(clock.now()),
                m->distribution()->effectiveCount(clock.now()), 1e-3);

    // "t" of 0: never updated, so the first measured report updates the distribution.
    Variant fresh = state;
    fresh["t"] = int64_t(0);
    auto again = make({{"throughputWarmupTime", "1000"}});
    again->fromVariant(fresh);
    EXPECT_EQ(0u, again->lastDataTime());

    // "c" and "ct" reach the distribution only together with "c".
    Variant counted = state;
    counted["ct"] = static_cast<int64_t>(clock.wallMs());
    again->fromVariant(counted);
    const double without = again->distribution()->effectiveCount(clock.now());
    counted["c"] = int64_t(42);
    again->fromVariant(counted);
    EXPECT_DOUBLE_EQ(42.0, again->distribution()->effectiveCount(clock.now()));
    EXPECT_NE(42.0, without);

    // Wrong kinds and negative numbers read as nothing.
    Variant broken;
    broken["t"] = "soon";
    broken["cn"] = -5;
    broken["cs"] = std::nan("");
    broken["ip"] = 7;
    broken["d"] = Variant(Variant::Array{});
    again->fromVariant(broken);
    again->connectTimeStats(mean, variance);
    EXPECT_EQ(0u, mean);
    EXPECT_EQ(0u, variance);
    EXPECT_EQ("", again->lastServerIp());
    EXPECT_EQ(0u, again->lastDataTime());
    again->fromVariant(Variant("not a map"));
    EXPECT_EQ(0u, again->lastDataTime());
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
