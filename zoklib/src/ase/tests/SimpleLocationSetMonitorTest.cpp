#include <gtest/gtest.h>

#include <cmath>

#include "MapConfig.h"
#include "ModelRunner.h"
#include "SimpleLocationSetMonitor.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

class CountingListener : public ILocationSetMonitor::Listener {
public:
    void monitorUpdated(const std::string&, const Variant& state) override { states.push_back(state); }
    std::vector<Variant> states;
};

class SimpleLocationSetMonitorTest : public ::testing::Test {
protected:
    std::shared_ptr<SimpleLocationSetMonitor> make(std::map<std::string, std::string> values = {}) {
        config->values = std::move(values);
        return SimpleLocationSetMonitor::create("cdn-b", config);
    }
    void data(SimpleLocationSetMonitor& m, uint64_t ms, uint32_t bytes, MediaType type = MEDIA_VIDEO,
              bool untimed = false) {
        clock.advance(ms);
        m.dataReceived(type, bytes, untimed);
    }

    quorvex::test::VirtualClock clock;
    std::shared_ptr<MapConfig> config = std::make_shared<MapConfig>();
};

TEST_F(SimpleLocationSetMonitorTest, ParametersKeepTheirRanges) {
    struct Case {
        const char* name;
        const char* text;
        uint64_t window;
        uint32_t fast;
        uint32_t slow;
    };
    const std::vector<Case> cases = {
        {"", "", 15000000, 600, 604800},
        {"throughputMeasureWindow", "999", 15000000, 600, 604800},
        {"throughputMeasureWindow", "-1", 15000000, 600, 604800},
        {"throughputMeasureWindow", "1000", 1000000, 600, 604800},
        {"throughputMeasureWindow", "2147483648", 15000000, 600, 604800},
        {"fastHistoricBandwidthExpirationTime", "86400", 15000000, 86400, 604800},
        {"fastHistoricBandwidthExpirationTime", "86401", 15000000, 600, 604800},
        // Unsigned reading: "-1" is the largest value.
        {"bandwidthExpirationTime", "-1", 15000000, 600, 4294967295u},
        {"bandwidthExpirationTime", "12days", 15000000, 600, 12},
    };
    for (const Case& c : cases) {
        auto m = make({{c.name, c.text}});
        EXPECT_EQ(static_cast<int64_t>(c.window), m->measureWindow().microseconds()) << c.name << c.text;
        EXPECT_EQ(c.fast, m->fastHistoricExpiration()) << c.name << c.text;
        EXPECT_EQ(c.slow, m->historicExpiration()) << c.name << c.text;
    }
}

TEST_F(SimpleLocationSetMonitorTest, ANewMonitorSavesAnEmptyRecord) {
    auto m = make();
    EXPECT_EQ(0u, m->currentThroughput(clock.now()));
    double confidence = -1;
    EXPECT_EQ(0u, m->predict(0, confidence));
    EXPECT_EQ(0.0, confidence);
    const Variant state = m->toVariant();
    for (const char* key : {"b", "ct", "cv", "t"}) EXPECT_EQ(0, state[key].integer()) << key;
    EXPECT_EQ("", state["key"].string());
    EXPECT_EQ("", state["ip"].string());
    EXPECT_EQ(nullptr, m->distribution());
}

TEST_F(SimpleLocationSetMonitorTest, PeriodsOpenOnVideoAndSamplesCloseAfter100Ms) {
    auto m = make();
    data(*m, 0, 5000, MEDIA_AUDIO);  // audio opens nothing but is data
    EXPECT_GT(m->lastDataTime(), 0u);
    data(*m, 10, 7000);  // opens the period, not counted
    EXPECT_EQ(0u, m->currentThroughput(clock.now()));
    data(*m, 100, 40000);  // exactly 100 ms after the start: still open
    EXPECT_TRUE(m->window().samples.empty());
    data(*m, 1, 60000, MEDIA_AUDIO);  // audio while open counts, and closes the sample
    ASSERT_EQ(1u, m->window().samples.size());
    EXPECT_EQ(100000u, m->window().totalBytes);
    EXPECT_EQ(101000, m->window().totalTime.microseconds());
    m->downloadStopped(MEDIA_AUDIO);  // audio stops leave the period open
    data(*m, 50, 10000);
    EXPECT_EQ(1u, m->window().samples.size());
    m->downloadStopped(MEDIA_VIDEO);
    EXPECT_EQ(2u, m->window().samples.size());
    // 110000 bytes over 151 ms.
    EXPECT_EQ(5827u, m->currentThroughput(clock.now()));
    clock.advance(60000);
    EXPECT_EQ(5827u, m->currentThroughput(clock.now()));
}

TEST_F(SimpleLocationSetMonitorTest, WindowThroughputAtTheEdges) {
    struct Case {
        uint32_t bytes;
        uint64_t ms;
        uint32_t expected;
    };
    const std::vector<Case> cases = {
        {98304, 500, 0}, {98305, 500, 1572}, {1000000, 1000, 8000}, {200000, 0, 5120}, {50000, 2000, 200},
    };
    for (const Case& c : cases) {
        auto m = make();
        data(*m, 0, 1);  // opens
        data(*m, c.ms, c.bytes);
        EXPECT_EQ(c.expected, m->currentThroughput(clock.now())) << c.bytes << " in " << c.ms;
    }
}

TEST_F(SimpleLocationSetMonitorTest, ConfidenceFollowsThePeriodsBytesAndTheStoredRecordsAge) {
    auto m = make();
    data(*m, 0, 1);
    data(*m, 1000, 100000);
    double confidence = 0;
    EXPECT_EQ(800u, m->predict(0, confidence));
    EXPECT_EQ(0.7, confidence);
    data(*m, 100, 31072);
    m->predict(0, confidence);
    EXPECT_EQ(1.0, confidence);
    m->downloadStopped(MEDIA_VIDEO);
    m->predict(0, confidence);
    EXPECT_EQ(0.7, confidence);

    Variant record;
    record["b"] = int64_t(4321);
    record["t"] = static_cast<int64_t>(clock.wallMs());
    const struct {
        uint64_t age;
        double confidence;
    } ages[] = {{0, 0.75},        {599999, 0.75},   {600000, 0.3},
                {604799999, 0.3}, {604800000, 0.1}, {999999999, 0.1}};
    const uint64_t mono = clock.monoMs();
    const uint64_t wall = clock.wallMs();
    for (const auto& a : ages) {
        clock.advanceTo(mono);
        clock.setWall(wall);
        auto restored = make();
        restored->fromVariant(record);
        clock.advance(a.age);
        EXPECT_EQ(4321u, restored->predict(0, confidence)) << a.age;
        EXPECT_EQ(a.confidence, confidence) << a.age;
        EXPECT_EQ(a.confidence, restored->confidence()) << a.age;
    }
}

TEST_F(SimpleLocationSetMonitorTest, ConnectTimesInWholeMilliseconds) {
    auto m = make();
    uint32_t mean = 0, variance = 0;
    Variant record;
    record["b"] = int64_t(1);
    record["ct"] = int64_t(40);
    record["cv"] = int64_t(9);
    m->fromVariant(record);
    m->connectTimeStats(mean, variance);
    EXPECT_EQ(40u, mean);
    EXPECT_EQ(9u, variance);
    m->connectionEstablished(net::MicroTime(10999), "a");
    m->connectionEstablished(net::MicroTime(11000), "b");
    m->connectTimeStats(mean, variance);
    EXPECT_EQ(10u, mean);
    EXPECT_EQ(10u, variance);
    EXPECT_EQ("b", m->lastServerIp());

    // Means above 65 s: 64-bit arithmetic, no wrap.
    auto slow = make();
    slow->connectionEstablished(net::MicroTime(70000000), "x");
    slow->connectionEstablished(net::MicroTime(90000000), "x");
    slow->connectTimeStats(mean, variance);
    EXPECT_EQ(80000u, mean);
    EXPECT_EQ(100000000u, variance);
}

TEST_F(SimpleLocationSetMonitorTest, RecordsRestoreAndSaveBack) {
    struct Case {
        const char* what;
        Variant b;
        uint32_t bandwidth;
        bool noRecord;
    };
    const std::vector<Case> cases = {
        {"integer", Variant(int64_t(2500)), 2500, false},
        {"double", Variant(1234.9), 1234, false},
        {"negative: no record", Variant(-1.0), 0, true},
        {"negative integer: no record", Variant(int64_t(-7)), 0, true},
        {"not finite: no record", Variant(std::nan("")), 0, true},
        {"string", Variant("2500"), 0, false},
        {"low 32 bits", Variant(int64_t(4294967296 + 5)), 5, false},
    };
    for (const Case& c : cases) {
        Variant record;
        record["b"] = c.b;
        record["ct"] = int64_t(12);
        record["t"] = static_cast<int64_t>(clock.wallMs() - 5000);
        auto m = make();
        m->fromVariant(record);
        double confidence = 0;
        EXPECT_EQ(c.bandwidth, m->predict(0, confidence)) << c.what;
        const Variant saved = m->toVariant();
        EXPECT_EQ(static_cast<int64_t>(c.bandwidth), saved["b"].integer()) << c.what;
        if (c.noRecord) {
            EXPECT_EQ(0, saved["ct"].integer()) << c.what;
            EXPECT_EQ(0u, m->lastDataTime()) << c.what;
        }
    }

    // Restored and saved again without new data: same values, own key, the
    // last address recorded since.
    Variant record;
    record["b"] = int64_t(3000);
    record["ct"] = int64_t(25);
    record["cv"] = int64_t(16);
    record["t"] = static_cast<int64_t>(clock.wallMs() - 5000);
    record["key"] = "elsewhere";
    record["ip"] = "198.51.100.1";
    auto m = make();
    m->fromVariant(record);
    Variant saved = m->toVariant();
    EXPECT_EQ(3000, saved["b"].integer());
    EXPECT_EQ(25, saved["ct"].integer());
    EXPECT_EQ(16, saved["cv"].integer());
    EXPECT_EQ(record["t"].integer(), saved["t"].integer());
    EXPECT_EQ("cdn-b", saved["key"].string());
    EXPECT_EQ("", saved["ip"].string());

    // A time before the monotonic clock started restores as 0.
    record["t"] = static_cast<int64_t>(clock.wallMs() - clock.monoMs() - 10);
    m->fromVariant(record);
    EXPECT_EQ(0u, m->lastDataTime());
    m->fromVariant(Variant(int64_t(5)));
    double confidence = 0;
    EXPECT_EQ(0u, m->predict(0, confidence));
    EXPECT_EQ(0u, m->lastDataTime());
}

TEST_F(SimpleLocationSetMonitorTest, TheListenerHearsAtMostEvery2001Ms) {
    auto m = make();
    auto listener = std::make_shared<CountingListener>();
    data(*m, 0, 1000);
    m->setListener(listener);
    data(*m, 2000, 1000);
    EXPECT_TRUE(listener->states.empty());
    data(*m, 1, 1000);
    EXPECT_EQ(1u, listener->states.size());
    data(*m, 2000, 1000);
    data(*m, 0, 1000, MEDIA_VIDEO, true);
    EXPECT_EQ(1u, listener->states.size());
    data(*m, 1, 1000);
    EXPECT_EQ(2u, listener->states.size());
    m->setListener(nullptr);
    data(*m, 5000, 1000);
    EXPECT_EQ(2u, listener->states.size());
}

// A trace played as 250 ms chunks, stops on outages, every 2 s a question:
// the window, throughput and prediction agree with the python model.
TEST_F(SimpleLocationSetMonitorTest, AgreesWithTheModelOnTraces) {
    for (const char* name : {"3g-02", "lte-01", "step-onoff-5", "broadband-03"}) {
        SCOPED_TRACE(name);
        const std::vector<int> trace = loadTrace(name);
        auto m = make({{"throughputMeasureWindow", "8000"}});
        Variant stored;
        stored["b"] = int64_t(1777);
        stored["t"] = static_cast<int64_t>(clock.wallMs() - 300000);
        m->fromVariant(stored);
        Variant scenario;
        scenario["kind"] = "window";
        scenario["window"] = 8000;
        scenario["start"] = static_cast<int64_t>(clock.monoMs());
        scenario["stored"]["b"] = 1777;
        scenario["stored"]["t"] = static_cast<int64_t>(clock.monoMs() - 300000);
        Variant& events = scenario["events"];
        std::vector<std::vector<double>> ours;
        const auto event = [&events](std::vector<Variant> fields) {
            events[events.size()] = Variant(fields);
        };
        const auto t = [this] { return Variant(static_cast<int64_t>(clock.monoMs())); };
        for (size_t s = 0; s < 240 && s < trace.size(); ++s) {
            for (int q = 0; q < 4; ++q) {
                clock.advance(250);
                if (trace[s] == 0) {
                    m->downloadStopped(MEDIA_VIDEO);
                    event({"stop", t(), 1});
                    continue;
                }
                const uint32_t bytes = static_cast<uint32_t>(trace[s]) * 250 / 8;
                const MediaType type = q == 2 ? MEDIA_AUDIO : MEDIA_VIDEO;
                const bool untimed = s % 37 == 5 && q == 1;
                m->dataReceived(type, bytes, untimed);
                event({"data", t(), static_cast<int>(type), static_cast<int64_t>(bytes), untimed});
            }
            if (s % 11 == 3) {
                m->connectionEstablished(net::MicroTime(static_cast<int64_t>(20000 + s * 137)), "h");
                event({"connect", t(), static_cast<int64_t>(20000 + s * 137)});
            }
            if (s % 2 == 1) {
                double confidence = 0;
                const uint32_t current = m->currentThroughput(clock.now());
                const uint32_t predicted = m->predict(0, confidence);
                ours.push_back({double(current), double(predicted), confidence,
                                double(m->window().samples.size()), double(m->window().totalBytes),
                                double(m->window().totalTime.microseconds())});
                event({"ask", t()});
            }
        }
        uint32_t mean = 0, variance = 0;
        m->connectTimeStats(mean, variance);
        event({"stats", t()});
        const Variant model = runThroughputModel(scenario);
        ASSERT_EQ(ours.size() + 1, model.size());
        for (size_t i = 0; i < ours.size(); ++i)
            for (size_t k = 0; k < ours[i].size(); ++k)
                EXPECT_EQ(model[i][k].doubleValue(), ours[i][k]) << "question " << i << " field " << k;
        EXPECT_EQ(model[ours.size()][size_t(0)].integer(), mean);
        EXPECT_EQ(model[ours.size()][1].integer(), variance);
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
