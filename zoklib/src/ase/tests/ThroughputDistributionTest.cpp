#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DistributionPredictor.h"
#include "MapConfig.h"
#include "ModelRunner.h"
#include "ThroughputDistribution.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

// Doubles from the model agree to this relative error (sums in another order).
constexpr double TOLERANCE = 1e-9;

void expectNear(double expected, double actual, const std::string& what) {
    EXPECT_NEAR(expected, actual, TOLERANCE * std::max(1.0, std::fabs(expected))) << what;
}

Variant list(const std::vector<int>& values) {
    Variant out{Variant::Array()};
    for (int v : values) out.array().push_back(Variant(static_cast<int64_t>(v)));
    return out;
}

Variant list(const std::vector<double>& values) {
    Variant out{Variant::Array()};
    for (double v : values) out.array().push_back(Variant(v));
    return out;
}

struct Params {
    int clusters, halfLife, warmup, countHalfLifeMs;
};

class ThroughputDistributionTest : public ::testing::Test {
protected:
    quorvex::test::VirtualClock clock;
};

TEST_F(ThroughputDistributionTest, AnEmptyDistributionAnswersNothing) {
    ThroughputDistribution d(5, 10, 3, 60000);
    EXPECT_EQ(0.0, d.density(1000));
    EXPECT_EQ(0.0, d.cdf(1000));
    EXPECT_EQ(0, d.quantile(0.5));
    EXPECT_EQ(std::make_pair(0, 0), d.range());
    EXPECT_TRUE(d.modeCandidates().empty());
    EXPECT_EQ(0, d.highestMode(0));
    EXPECT_EQ(0.0, d.effectiveCount(clock.now()));
    const Variant saved = d.toVariant();
    EXPECT_TRUE(saved["cl"].isNull());
    EXPECT_EQ(2147483647, saved["m"].integer());
    EXPECT_EQ(0, saved["ect"].integer());
}

TEST_F(ThroughputDistributionTest, SamplesFormClustersWithModesAndMasses) {
    ThroughputDistribution d(5, 10, 3, 60000);
    d.addSample(2000, clock.now());
    d.addSample(2000, clock.now());
    ASSERT_EQ(1u, d.clusters().size());
    EXPECT_EQ(2, d.clusters()[0].count);
    EXPECT_NEAR(1.0, d.cdf(100000), 1e-12);
    const std::vector<int> modes = d.modeCandidates();
    ASSERT_EQ(1u, modes.size());
    EXPECT_EQ(2000, modes[0]);

    // After the warm-up a new sample carries the share 1 - 2^(-1/10).
    ThroughputDistribution warm(20, 10, 3, 60000);
    for (int x : {1000, 3000, 5000, 7000}) warm.addSample(x, clock.now());
    const double share = 1.0 - std::pow(2.0, -0.1);
    for (const auto& c : warm.clusters())
        if (c.mean == 7000) {
            EXPECT_NEAR(share, c.count * c.weight, 1e-12);
        }
    double mass = 0;
    for (const auto& c : warm.clusters()) mass += c.count * c.weight;
    EXPECT_NEAR(1.0, mass, 1e-12);
}

TEST_F(ThroughputDistributionTest, HighestModeKeepsBelowTheCap) {
    ThroughputDistribution d(20, 100, 100, 60000);
    for (int i = 0; i < 3; ++i) d.addSample(1000, clock.now());
    for (int i = 0; i < 6; ++i) d.addSample(30000, clock.now());
    const std::vector<int> modes = d.modeCandidates();
    ASSERT_EQ(2u, modes.size());
    EXPECT_EQ(30000, d.highestMode(0));
    EXPECT_EQ(1000, d.highestMode(30000));
    EXPECT_EQ(0, d.highestMode(500));
}

TEST_F(ThroughputDistributionTest, FarClustersMergeAtTheHeavierMean) {
    // A small share for the new sample keeps the bandwidth well below the
    // distance, so the clusters are more than three bandwidths apart.
    ThroughputDistribution d(1, 20, 0, 60000);
    for (int i = 0; i < 3; ++i) d.addSample(1000, clock.now());
    d.addSample(90000, clock.now());
    ASSERT_EQ(1u, d.clusters().size());
    EXPECT_EQ(1000, d.clusters()[0].mean);
    EXPECT_EQ(4, d.clusters()[0].count);

    // Equal masses: the upper mean.
    Variant saved;
    saved["a"] = 1000.0;
    saved["as"] = 1000000.0;
    saved["m"] = int64_t(1000);
    saved["cl"] = Variant(Variant::Array{
        Variant(Variant::Array{Variant(int64_t(1000)), Variant(int64_t(1)), Variant(int64_t(500))}),
        Variant(Variant::Array{Variant(int64_t(90000)), Variant(int64_t(1)), Variant(int64_t(500))})});
    ThroughputDistribution even(1, 20, 0, 60000);
    even.fromVariant(saved);
    ASSERT_EQ(1u, even.clusters().size());
    EXPECT_EQ(90000, even.clusters()[0].mean);
    EXPECT_EQ(2, even.clusters()[0].count);
}

// Samples from the traces every 2 s of virtual time, then every question, on
// our distribution and on the python model.
TEST_F(ThroughputDistributionTest, AgreesWithTheModelOnTraces) {
    const std::vector<std::pair<const char*, Params>> cases = {
        {"3g-01", {5, 20, 10, 60000}},        {"broadband-02", {20, 18000, 1800, 36000000}},
        {"lte-03", {8, 30, 0, 120000}},       {"step-onoff-5", {4, 15, 5, 30000}},
        {"step-8-1.5-8", {6, 40, 20, 90000}}, {"3g-04", {2, 5, 1, 10000}},
    };
    const std::vector<double> quantiles = {0.0, 0.1, 0.25, 0.5, 0.9, 1.0};
    const std::vector<int> points = {0, 500, 1500, 3000, 8000, 15000, 40000};
    const std::vector<int> caps = {0, 1500, 8000, 100000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::vector<int> trace = loadTrace(c.first);
        ASSERT_FALSE(trace.empty());
        ThroughputDistribution d(c.second.clusters, c.second.halfLife, c.second.warmup,
                                 c.second.countHalfLifeMs);
        const uint64_t start = clock.monoMs();
        Variant samples{Variant::Array()};
        for (size_t i = 0; i < trace.size(); i += 2) {
            if (trace[i] == 0) continue;
            clock.advanceTo(start + i * 1000);
            d.addSample(trace[i], clock.now());
            samples.array().push_back(list(std::vector<int>{trace[i], static_cast<int>(clock.monoMs())}));
        }
        clock.advance(7000);

        MapConfig config;
        Variant scenario;
        scenario["kind"] = "distribution";
        scenario["params"]["clusters"] = c.second.clusters;
        scenario["params"]["halfLife"] = c.second.halfLife;
        scenario["params"]["warmup"] = c.second.warmup;
        scenario["params"]["countHalfLifeMs"] = c.second.countHalfLifeMs;
        scenario["samples"] = samples;
        scenario["now"] = static_cast<int64_t>(clock.monoMs());
        scenario["quantiles"] = list(quantiles);
        scenario["cdf"] = list(points);
        scenario["density"] = list(points);
        scenario["caps"] = list(caps);
        // Prediction settings as the predictor reads them from parameters.
        struct Setting {
            const char* method;
            const char* quantile;
            const char* cap;
            const char* margin;
            double normaliser;
            uint32_t current;
        };
        const std::vector<Setting> settings = {
            {"fixedquantile", "0.25", "true", "25", 0.9, 0},
            {"fixedquantile", "0.5", "true", "25", 0.9, 2000},
            {"highestmode", "0.25", "true", "25", 0.5, 0},
            {"highestmode", "0.25", "true", "10", 0.5, 3000},
            {"highestmode", "0.1", "false", "25", 2.0, 3000},
            {"likelihoodratio", "0.25", "1", "25", 1, 4000},
            {"fixedquantile", "0.9", "0", "130", 0.95, 100000},
        };
        for (const Setting& s : settings) {
            Variant q;
            q["settings"]["method"] = s.method;
            q["settings"]["quantile"] = std::stod(s.quantile);
            q["settings"]["cap"] = std::string(s.cap) == "true" || std::string(s.cap) == "1";
            q["settings"]["margin"] = std::stoi(s.margin);
            q["settings"]["lowest"] = 0.2;
            q["settings"]["normaliser"] = s.normaliser;
            q["settings"]["referenceSelf"] = std::string(s.method) == "likelihoodratio";
            q["current"] = static_cast<int64_t>(s.current);
            scenario["predict"][scenario["predict"].size()] = q;
        }
        const Variant model = runThroughputModel(scenario);
        ASSERT_FALSE(model.isNull());

        const auto clusters = d.clusters();
        ASSERT_EQ(model["clusters"].size(), clusters.size());
        for (size_t i = 0; i < clusters.size(); ++i) {
            EXPECT_EQ(model["clusters"][i][size_t(0)].integer(), clusters[i].mean) << i;
            EXPECT_EQ(model["clusters"][i][1].integer(), clusters[i].count) << i;
            expectNear(model["clusters"][i][2].doubleValue(), clusters[i].weight, "weight");
        }
        expectNear(model["bandwidth"].doubleValue(), d.bandwidth(), "bandwidth");
        EXPECT_EQ(model["count"].integer(), d.sampleCount());
        expectNear(model["effectiveCount"].doubleValue(), d.effectiveCount(clock.now()), "effective count");
        for (size_t i = 0; i < quantiles.size(); ++i)
            EXPECT_EQ(model["quantiles"][i].integer(), d.quantile(quantiles[i])) << quantiles[i];
        for (size_t i = 0; i < points.size(); ++i) {
            expectNear(model["cdf"][i].doubleValue(), d.cdf(points[i]), "cdf");
            expectNear(model["density"][i].doubleValue(), d.density(points[i]), "density");
        }
        const std::vector<int> modes = d.modeCandidates();
        ASSERT_EQ(model["modes"].size(), modes.size());
        for (size_t i = 0; i < modes.size(); ++i) EXPECT_EQ(model["modes"][i].integer(), modes[i]);
        for (size_t i = 0; i < caps.size(); ++i)
            EXPECT_EQ(model["highestModes"][i].integer(), d.highestMode(caps[i]));
        EXPECT_EQ(model["range"][size_t(0)].integer(), d.range().first);
        EXPECT_EQ(model["range"][1].integer(), d.range().second);
        EXPECT_EQ(model["scale"].integer(), d.toVariant()["m"].integer());
        EXPECT_EQ(model["saved"].toString(), d.toVariant()["cl"].toString());

        auto shared = std::shared_ptr<ThroughputDistribution>(&d, [](ThroughputDistribution*) {});
        for (size_t i = 0; i < settings.size(); ++i) {
            const Setting& s = settings[i];
            config.values = {{"predictionMethod", s.method},
                             {"predictionQuantile", s.quantile},
                             {"capPredictionAtCurrent", s.cap},
                             {"locationEstimateMargin", s.margin}};
            DistributionPredictor predictor(shared);
            predictor.readSettings(config, s.normaliser);
            if (std::string(s.method) == "likelihoodratio") {
                // The reference: its own distribution, so the ratio is never above 1.
                predictor.setReferenceDistribution(shared);
            }
            double confidence = -1;
            const uint32_t predicted = predictor.predict(s.current, confidence);
            EXPECT_EQ(model["predictions"][i][size_t(0)].integer(), predicted)
                << s.method << " " << s.current;
            expectNear(model["predictions"][i][1].doubleValue(), confidence, s.method);
        }
    }
}

TEST_F(ThroughputDistributionTest, SavedFormRestoresClustersAndDecaysTheCountOverTheGap) {
    ThroughputDistribution d(5, 20, 4, 60000);
    for (int x : {1200, 1800, 2500, 900, 3100, 1800}) {
        d.addSample(x, clock.now());
        clock.advance(2000);
    }
    const Variant saved = d.toVariant();
    const double before = d.effectiveCount(clock.now());

    // Another process a minute later: the count halves over the gap.
    clock.advance(60000);
    ThroughputDistribution restored(5, 20, 4, 60000);
    restored.fromVariant(saved);
    EXPECT_NEAR(before / 2, restored.effectiveCount(clock.now()), before * 1e-3);
    ASSERT_EQ(d.clusters().size(), restored.clusters().size());
    for (size_t i = 0; i < d.clusters().size(); ++i) {
        EXPECT_EQ(d.clusters()[i].mean, restored.clusters()[i].mean);
        EXPECT_NEAR(d.clusters()[i].weight, restored.clusters()[i].weight, d.clusters()[i].weight * 2e-3);
    }
    EXPECT_EQ(d.sampleCount(), restored.sampleCount());
    EXPECT_NEAR(d.quantile(0.5), restored.quantile(0.5), 60);
}

TEST_F(ThroughputDistributionTest, RestoreReadsWhatIsThereAndDropsTheRest) {
    const auto entry = [](int64_t mean, int64_t count, int64_t weight) {
        return Variant(Variant::Array{Variant(mean), Variant(count), Variant(weight)});
    };
    struct Case {
        const char* what;
        Variant saved;
        std::vector<std::pair<int, int>> clusters;  // mean, count
        double weightOfFirst;
    };
    Variant base;
    base["c"] = int64_t(3);
    base["a"] = 1500.0;
    base["as"] = 2500000.0;
    base["m"] = int64_t(1000);

    std::vector<Case> cases;
    Variant twice = base;
    twice["cl"] = Variant(Variant::Array{entry(1000, 2, 500), entry(1000, 1, 900), entry(2000, 1, 250)});
    cases.push_back({"same mean twice: the first", twice, {{1000, 2}, {2000, 1}}, 0.5});
    Variant empty = base;
    empty["cl"] = Variant(Variant::Array{entry(1000, 0, 500), entry(2000, 1, 0), entry(3000, 1, 700)});
    cases.push_back({"count 0 or weight 0 dropped", empty, {{3000, 1}}, 0.7});
    Variant noScale = base;
    noScale.remove("m");
    noScale["cl"] = Variant(Variant::Array{entry(1000, 1, 250000)});
    cases.push_back({"no scale: millionths", noScale, {{1000, 1}}, 0.25});
    Variant negative = base;
    negative["cl"] = Variant(Variant::Array{entry(1000, -2, -500), entry(2000, 1, -5), entry(3000, 1, 500)});
    cases.push_back({"negative counts and weights", negative, {{3000, 1}}, 0.5});
    Variant badScale = base;
    badScale["m"] = -1000.0;
    badScale["cl"] = Variant(Variant::Array{entry(1000, 1, 500000)});
    cases.push_back({"scale not positive: millionths", badScale, {{1000, 1}}, 0.5});
    Variant zeroScale = base;
    zeroScale["m"] = int64_t(0);
    zeroScale["cl"] = Variant(Variant::Array{entry(1000, 1, 500000)});
    cases.push_back({"scale 0", zeroScale, {{1000, 1}}, 0.5});
    Variant kinds = base;
    kinds["cl"] = Variant(Variant::Array{Variant("x"), Variant(Variant::Array{Variant("1"), Variant(1.5)}),
                                         entry(4000, 1, 300)});
    cases.push_back({"entries of wrong kinds", kinds, {{4000, 1}}, 0.3});
    Variant notArray = base;
    notArray["cl"] = "[[1000,1,1000]]";
    cases.push_back({"clusters not an array", notArray, {}, 0});
    cases.push_back({"not a map", Variant("text"), {}, 0});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ThroughputDistribution d(5, 20, 4, 60000);
        d.fromVariant(c.saved);
        const auto clusters = d.clusters();
        ASSERT_EQ(c.clusters.size(), clusters.size());
        for (size_t i = 0; i < clusters.size(); ++i) {
            EXPECT_EQ(c.clusters[i].first, clusters[i].mean);
            EXPECT_EQ(c.clusters[i].second, clusters[i].count);
        }
        if (!clusters.empty()) {
            EXPECT_DOUBLE_EQ(c.weightOfFirst, clusters[0].weight);
        } else {
            // Without clusters the rule of thumb has no value: the initial bandwidth.
            EXPECT_EQ(1000.0, d.bandwidth());
        }
        EXPECT_TRUE(std::isfinite(d.cdf(2000)));
        EXPECT_TRUE(std::isfinite(d.bandwidth()));
        EXPECT_GE(d.quantile(0.5), 0);
    }
}

TEST_F(ThroughputDistributionTest, RestoredCountsAndMomentsFollowTheirKeys) {
    Variant saved;
    saved["c"] = 2.0;  // not an integer: 0
    saved["a"] = int64_t(1500);
    saved["as"] = std::numeric_limits<double>::quiet_NaN();
    saved["ect"] = static_cast<int64_t>(clock.wallMs());
    ThroughputDistribution d(5, 20, 4, 60000);
    d.fromVariant(saved);
    EXPECT_EQ(0, d.sampleCount());
    // A whole number written to JSON comes back an integer: still the mean.
    EXPECT_EQ(1500.0, d.meanKbps());
    EXPECT_EQ(0.0, d.meanSquare());
    // Without "ec" the count is 0 whatever "ect" says.
    EXPECT_EQ(0.0, d.effectiveCount(clock.now()));

    saved["ec"] = 8.0;
    saved["ect"] = int64_t(0);
    d.fromVariant(saved);
    EXPECT_EQ(8.0, d.effectiveCount(net::MicroTime::ZERO));
    saved["ec"] = -3.0;
    d.fromVariant(saved);
    EXPECT_EQ(0.0, d.effectiveCount(net::MicroTime::ZERO));
    // A count beyond the warm-up is at most the warm-up.
    saved["c"] = int64_t(-1);
    d.fromVariant(saved);
    EXPECT_EQ(0, d.sampleCount());
    saved["c"] = int64_t(99);
    d.fromVariant(saved);
    EXPECT_EQ(4, d.sampleCount());
    d.addSample(1000, clock.now());
    EXPECT_TRUE(std::isfinite(d.meanKbps()));
}

TEST_F(ThroughputDistributionTest, NonPositiveHalfLivesAndClusterCountsStayFinite) {
    ThroughputDistribution d(0, 0, 0, 0);
    for (int x : {1000, 2000, 3000}) {
        d.addSample(x, clock.now());
        clock.advance(1);
    }
    EXPECT_EQ(1u, d.clusters().size());
    EXPECT_TRUE(std::isfinite(d.effectiveCount(clock.now())));
    EXPECT_TRUE(std::isfinite(d.cdf(2000)));
}

TEST(DistributionPredictorTest, SettingsReadAsTheirRulesSay) {
    auto distribution = std::make_shared<ThroughputDistribution>(5, 20, 4, 60000);
    struct Case {
        std::map<std::string, std::string> values;
        DistributionPredictor::PredictionMethod method;
        double quantile;
        int margin;
        bool cap;
    };
    const std::vector<Case> cases = {
        {{}, DistributionPredictor::FixedQuantileMethod, 0.25, 25, true},
        {{{"predictionMethod", "HIGHESTMODE"}}, DistributionPredictor::FixedQuantileMethod, 0.25, 25, true},
        {{{"predictionMethod", "highestmode"}, {"predictionQuantile", "1.5"}},
         DistributionPredictor::HighestModeMethod,
         0.25,
         25,
         true},
        {{{"predictionMethod", "likelihoodratio"}, {"predictionQuantile", "-0.1"}},
         DistributionPredictor::LikelihoodRatioMethod,
         0.25,
         25,
         true},
        {{{"predictionQuantile", "0"}, {"locationEstimateMargin", "x30"}},
         DistributionPredictor::FixedQuantileMethod,
         0.0,
         25,
         true},
        {{{"predictionQuantile", "1"},
          {"locationEstimateMargin", "30x"},
          {"capPredictionAtCurrent", "FALSE"}},
         DistributionPredictor::FixedQuantileMethod,
         1.0,
         30,
         false},
        {{{"locationEstimateMargin", "250"}}, DistributionPredictor::FixedQuantileMethod, 0.25, 100, true},
        {{{"locationEstimateMargin", "-5"}}, DistributionPredictor::FixedQuantileMethod, 0.25, 0, true},
    };
    for (const Case& c : cases) {
        MapConfig config;
        config.values = c.values;
        DistributionPredictor p(distribution);
        p.readSettings(config, 0.5);
        EXPECT_EQ(c.method, p.method());
        EXPECT_EQ(c.quantile, p.quantileLevel());
        EXPECT_EQ(c.margin, p.marginPercent());
        EXPECT_EQ(c.cap, p.capAtCurrent());
    }
    MapConfig none;
    DistributionPredictor p(distribution);
    for (double bad : {0.0, -1.0, std::nan("")}) {
        p.readSettings(none, bad);
        EXPECT_EQ(1.0, p.confidenceNormaliser()) << bad;
    }
}

TEST(DistributionPredictorTest, FallbacksWithoutDataAndAtTheCurrentThroughput) {
    quorvex::test::VirtualClock clock;
    auto distribution = std::make_shared<ThroughputDistribution>(5, 20, 4, 60000);
    MapConfig config;
    DistributionPredictor p(distribution);
    p.readSettings(config, 1.0);
    double confidence = 0;
    EXPECT_EQ(3750u, p.predict(5000, confidence));
    EXPECT_DOUBLE_EQ(0.24, confidence);
    EXPECT_EQ(0u, p.predict(0, confidence));
    EXPECT_EQ(0.0, p.confidence());

    // A margin above 100 would have wrapped to a huge throughput: it is 100.
    config.values["locationEstimateMargin"] = "180";
    p.readSettings(config, 1.0);
    EXPECT_EQ(0u, p.predict(5000, confidence));

    // One sample: effective count 1, so the lowest confidence.
    config.values.clear();
    p.readSettings(config, 1.0);
    distribution->addSample(6000, clock.now());
    EXPECT_DOUBLE_EQ(0.2, p.confidence());
    // At or above the current throughput: the current with confidence 1.
    EXPECT_EQ(5000u, p.predict(5000, confidence));
    EXPECT_EQ(1.0, confidence);
    // Current 0 is never a cap.
    const uint32_t raw = p.predict(0, confidence);
    EXPECT_GT(raw, 5000u);
    EXPECT_DOUBLE_EQ(0.2, confidence);
}

TEST(DistributionPredictorTest, EffectiveCountAfterASpanAgreesWithTheModel) {
    for (const auto& args :
         std::vector<std::vector<int>>{{36000000, 2000, 600000}, {60000, 100, 1000}, {1000, 500, 250}}) {
        Variant scenario;
        scenario["kind"] = "effectiveCountAfter";
        scenario["args"] = list(args);
        const Variant model = runThroughputModel(scenario);
        EXPECT_NEAR(model.doubleValue(), effectiveCountAfter(args[0], args[1], args[2]), 1e-9);
    }
    EXPECT_NEAR(298.28, effectiveCountAfter(36000000, 2000, 600000), 0.01);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
