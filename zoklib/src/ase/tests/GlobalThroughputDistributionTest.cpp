#include <gtest/gtest.h>

#include <cmath>

#include "DistributionPredictor.h"
#include "GlobalThroughputDistribution.h"
#include "MapConfig.h"
#include "ModelRunner.h"
#include "ThroughputDistribution.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

TEST(GlobalThroughputDistributionTest, WithoutWeightItAnswersNothing) {
    quorvex::test::VirtualClock clock;
    GlobalThroughputDistribution g;
    EXPECT_EQ(0.0, g.density(1000));
    EXPECT_EQ(0.0, g.cdf(1000));
    EXPECT_EQ(0.0, g.effectiveCount(clock.now()));
    EXPECT_EQ(std::make_pair(0, 0), g.range());
    EXPECT_EQ(0, g.quantile(0.5));
    EXPECT_EQ(0, g.highestMode(0));
    EXPECT_TRUE(g.modeCandidates().empty());

    // A member without samples has no weight.
    auto empty = std::make_shared<ThroughputDistribution>(5, 20, 4, 60000);
    g.addDistribution(empty);
    EXPECT_EQ(0.0, g.cdf(1000));
    EXPECT_EQ(0, g.quantile(0.5));
}

TEST(GlobalThroughputDistributionTest, MembersComeAndGoByIdentity) {
    quorvex::test::VirtualClock clock;
    auto a = std::make_shared<ThroughputDistribution>(5, 20, 4, 60000);
    auto b = std::make_shared<ThroughputDistribution>(5, 20, 4, 60000);
    a->addSample(1000, clock.now());
    b->addSample(9000, clock.now());
    GlobalThroughputDistribution g;
    g.addDistribution(a);
    g.addDistribution(a);
    g.addDistribution(b);
    EXPECT_NEAR(3.0, g.effectiveCount(clock.now()), 1e-12);
    EXPECT_NEAR(2.0 / 3.0, g.cdf(5000), 1e-12);
    g.removeDistribution(a);
    EXPECT_EQ(2u, g.memberCount());
    EXPECT_NEAR(0.5, g.cdf(5000), 1e-12);
    g.removeDistribution(std::make_shared<ThroughputDistribution>(5, 20, 4, 60000));
    EXPECT_EQ(2u, g.memberCount());
    EXPECT_EQ(std::make_pair(0, 10000), g.range());
}

// Members built from traces at different times; the mixture's questions and
// its predictor's answers agree with the model.
TEST(GlobalThroughputDistributionTest, AgreesWithTheModel) {
    quorvex::test::VirtualClock clock;
    const std::vector<std::pair<const char*, int>> members = {
        {"3g-03", 10}, {"lte-02", 40}, {"broadband-04", 25}};
    GlobalThroughputDistribution g;
    std::vector<std::shared_ptr<ThroughputDistribution>> owned;
    Variant scenario;
    scenario["kind"] = "mixture";
    const uint64_t start = clock.monoMs();
    for (size_t k = 0; k < members.size(); ++k) {
        const std::vector<int> trace = loadTrace(members[k].first);
        auto d = std::make_shared<ThroughputDistribution>(6, members[k].second, 5, 45000);
        Variant member;
        member["params"]["clusters"] = 6;
        member["params"]["halfLife"] = members[k].second;
        member["params"]["warmup"] = 5;
        member["params"]["countHalfLifeMs"] = 45000;
        member["samples"] = Variant(Variant::Array());
        // Each member ends at another time, so their counts have decayed apart.
        for (size_t i = 0; i < 150 + 60 * k && i < trace.size(); i += 3) {
            if (trace[i] == 0) continue;
            const uint64_t t = start + i * 1000;
            d->addSample(trace[i], net::MicroTime(static_cast<int64_t>(t * 1000)));
            member["samples"][member["samples"].size()] =
                Variant(Variant::Array{Variant(int64_t(trace[i])), Variant(static_cast<int64_t>(t))});
        }
        g.addDistribution(d);
        owned.push_back(d);
        scenario["members"][k] = member;
    }
    clock.advanceTo(start + 300000);
    scenario["now"] = static_cast<int64_t>(clock.monoMs());
    const std::vector<int> points = {0, 700, 2500, 6000, 12000, 30000};
    const std::vector<double> quantiles = {0.05, 0.25, 0.5, 0.95};
    for (int x : points) {
        scenario["cdf"][scenario["cdf"].size()] = x;
        scenario["density"][scenario["density"].size()] = x;
    }
    for (double q : quantiles) scenario["quantiles"][scenario["quantiles"].size()] = q;
    const std::vector<std::pair<const char*, uint32_t>> methods = {
        {"fixedquantile", 0}, {"highestmode", 3000}, {"likelihoodratio", 100000}, {"fixedquantile", 2000}};
    for (const auto& m : methods) {
        Variant q;
        q["settings"]["method"] = m.first;
        q["settings"]["normaliser"] = 0.8;
        q["current"] = static_cast<int64_t>(m.second);
        scenario["predict"][scenario["predict"].size()] = q;
    }
    const Variant model = runThroughputModel(scenario);
    ASSERT_FALSE(model.isNull());
    EXPECT_NEAR(model["effectiveCount"].doubleValue(), g.effectiveCount(clock.now()), 1e-9);
    EXPECT_EQ(model["range"][size_t(0)].integer(), g.range().first);
    EXPECT_EQ(model["range"][1].integer(), g.range().second);
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(model["cdf"][i].doubleValue(), g.cdf(points[i]), 1e-9) << points[i];
        EXPECT_NEAR(model["density"][i].doubleValue(), g.density(points[i]), 1e-12) << points[i];
    }
    for (size_t i = 0; i < quantiles.size(); ++i)
        EXPECT_EQ(model["quantiles"][i].integer(), g.quantile(quantiles[i]));

    auto shared = std::shared_ptr<GlobalThroughputDistribution>(&g, [](GlobalThroughputDistribution*) {});
    for (size_t i = 0; i < methods.size(); ++i) {
        MapConfig config;
        config.values["predictionMethod"] = methods[i].first;
        DistributionPredictor p(shared);
        p.readSettings(config, 0.8);
        double confidence = 0;
        EXPECT_EQ(model["predictions"][i][size_t(0)].integer(), p.predict(methods[i].second, confidence))
            << i;
        EXPECT_NEAR(model["predictions"][i][1].doubleValue(), confidence, 1e-9) << i;
    }
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
