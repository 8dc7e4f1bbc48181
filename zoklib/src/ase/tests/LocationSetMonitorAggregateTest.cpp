#include <gtest/gtest.h>

#include "LocationSetMonitor.h"
#include "LocationSetMonitorAggregate.h"
#include "MapConfig.h"
#include "ModelRunner.h"
#include "VirtualClock.h"

namespace quorvex {
namespace ase {
namespace {

using base::Variant;

// A window monitor that measured kbps over one second; its period has ended,
// so its confidence is 0.7.
std::shared_ptr<SimpleLocationSetMonitor> measured(quorvex::test::VirtualClock& clock, uint32_t kbps,
                                                   const std::string& key) {
    auto m = SimpleLocationSetMonitor::create(key, std::make_shared<MapConfig>());
    m->dataReceived(MEDIA_VIDEO, 1, false);
    clock.advance(1000);
    m->dataReceived(MEDIA_VIDEO, kbps * 125, false);
    m->downloadStopped(MEDIA_VIDEO);
    return m;
}

TEST(SimpleLocationSetMonitorAggregateTest, ConfidenceWeightedMeanOfTheMembers) {
    quorvex::test::VirtualClock clock;
    auto aggregate = SimpleLocationSetMonitorAggregate::create("global");
    double confidence = -1;
    EXPECT_EQ(0u, aggregate->predict(5000, confidence));
    EXPECT_EQ(0.0, confidence);
    EXPECT_EQ("global", aggregate->name());
    EXPECT_EQ(nullptr, aggregate->distribution());

    // Stored records answer with fixed confidences: (4000, 0.75) and (2000, 0.3).
    auto a = SimpleLocationSetMonitor::create("a", std::make_shared<MapConfig>());
    auto b = SimpleLocationSetMonitor::create("b", std::make_shared<MapConfig>());
    auto silent = SimpleLocationSetMonitor::create("c", std::make_shared<MapConfig>());
    Variant record;
    record["b"] = int64_t(4000);
    record["t"] = static_cast<int64_t>(clock.wallMs());
    a->fromVariant(record);
    record["b"] = int64_t(2000);
    record["t"] = static_cast<int64_t>(clock.wallMs() - 3600000);
    b->fromVariant(record);
    aggregate->addMonitor(a);
    aggregate->addMonitor(b);
    const uint32_t predicted = aggregate->predict(0, confidence);

    Variant scenario;
    scenario["kind"] = "simpleAggregate";
    scenario["answers"] = Variant(Variant::Array{Variant(Variant::Array{Variant(4000), Variant(0.75)}),
                                                 Variant(Variant::Array{Variant(2000), Variant(0.3)})});
    Variant model = runThroughputModel(scenario);
    EXPECT_EQ(model[size_t(0)].integer(), predicted);
    EXPECT_NEAR(model[1].doubleValue(), confidence, 1e-12);
    EXPECT_EQ(3428u, predicted);

    // A member without data adds nothing to the mean but counts in the confidence.
    aggregate->addMonitor(silent);
    EXPECT_EQ(3428u, aggregate->predict(0, confidence));
    EXPECT_NEAR(1.05 / 3, confidence, 1e-12);
    EXPECT_NEAR(1.05 / 3, aggregate->confidence(), 1e-12);

    // Removing a monitor added twice removes one entry.
    aggregate->addMonitor(a);
    aggregate->removeMonitor(a);
    aggregate->removeMonitor(silent);
    EXPECT_EQ(3428u, aggregate->predict(0, confidence));
    aggregate->removeMonitor(a);
    aggregate->removeMonitor(b);
    EXPECT_EQ(0u, aggregate->predict(0, confidence));

    // Members that all answer with confidence 0.
    aggregate->addMonitor(silent);
    EXPECT_EQ(0u, aggregate->predict(0, confidence));
    EXPECT_EQ(0.0, confidence);
}

TEST(SimpleLocationSetMonitorAggregateTest, TheExampleOfTwoMeasuredMembers) {
    quorvex::test::VirtualClock clock;
    auto aggregate = SimpleLocationSetMonitorAggregate::create("Level 1");
    // (4000, 0.7) while the period is short, (2000, 1.0) once it is full.
    auto a = measured(clock, 4000, "a");
    auto b = SimpleLocationSetMonitor::create("b", std::make_shared<MapConfig>());
    b->dataReceived(MEDIA_VIDEO, 1, false);
    clock.advance(1000);
    b->dataReceived(MEDIA_VIDEO, 250000, false);
    double ca = 0, cb = 0, confidence = 0;
    EXPECT_EQ(4000u, a->predict(0, ca));
    EXPECT_EQ(2000u, b->predict(0, cb));
    EXPECT_EQ(0.7, ca);
    EXPECT_EQ(1.0, cb);
    aggregate->addMonitor(a);
    aggregate->addMonitor(b);
    EXPECT_EQ(static_cast<uint32_t>((4000 * 0.7 + 2000 * 1.0) / 1.7), aggregate->predict(0, confidence));
    EXPECT_NEAR(0.85, confidence, 1e-12);
}

TEST(LocationSetMonitorAggregateTest, MixesItsMembersDistributions) {
    quorvex::test::VirtualClock clock;
    auto config = std::make_shared<MapConfig>();
    auto aggregate = LocationSetMonitorAggregate::create(config, "global");
    ASSERT_NE(nullptr, aggregate->distribution());

    // Without samples: the predictor's fallback, 75 % of the current.
    double confidence = 0;
    EXPECT_EQ(3000u, aggregate->predict(4000, confidence));
    EXPECT_DOUBLE_EQ(0.24, confidence);

    auto a = LocationSetMonitor::create("a", config);
    auto b = LocationSetMonitor::create("b", config);
    aggregate->addMonitor(a);
    aggregate->addMonitor(b);
    for (int i = 0; i < 40; ++i) {
        clock.advance(2000);
        std::static_pointer_cast<ThroughputDistribution>(a->distribution())->addSample(3000, clock.now());
        std::static_pointer_cast<ThroughputDistribution>(b->distribution())->addSample(9000, clock.now());
    }
    EXPECT_NEAR(80.0, aggregate->distribution()->effectiveCount(clock.now()), 0.1);
    const uint32_t both = aggregate->predict(0, confidence);
    EXPECT_GT(both, 2500u);
    EXPECT_LT(both, 3500u);
    EXPECT_GT(confidence, 0.2);
    EXPECT_NEAR(confidence, aggregate->confidence(), 1e-12);

    // Every method predicts the mixture's quantile.
    config->values["predictionMethod"] = "highestmode";
    auto modes = LocationSetMonitorAggregate::create(config, "Level 2");
    modes->addMonitor(a);
    modes->addMonitor(b);
    double other = 0;
    EXPECT_EQ(both, modes->predict(0, other));

    aggregate->removeMonitor(a);
    EXPECT_GT(aggregate->predict(0, confidence), 8000u);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
