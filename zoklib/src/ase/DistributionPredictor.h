#ifndef QUORVEX_ASE_DISTRIBUTIONPREDICTOR_H
#define QUORVEX_ASE_DISTRIBUTIONPREDICTOR_H

#include <cstdint>
#include <memory>

#include "IAseConfigParameter.h"
#include "IThroughputDistribution.h"

namespace quorvex {
namespace ase {

// Turns a throughput distribution into a prediction for the next downloads
// with a confidence, by the settings "predictionMethod",
// "predictionQuantile", "capPredictionAtCurrent", "locationEstimateMargin"
// and "throughputLowestConfidenceLevel". Lives inside its owner; no lock.
class DistributionPredictor {
public:
    enum PredictionMethod {
        FixedQuantileMethod = 0,
        HighestModeMethod = 1,
        LikelihoodRatioMethod = 2,
    };

    explicit DistributionPredictor(std::shared_ptr<IThroughputDistribution> distribution);

    // normaliser: the raw confidence is divided by it; one that is not a
    // positive number counts as 1. "locationEstimateMargin" is held to 0..100.
    void readSettings(const IAseConfigParameter& config, double normaliser);
    // kbit/s; current 0 means that no current throughput is known.
    uint32_t predict(uint32_t current, double& confidence) const;
    double confidence() const;
    void setReferenceDistribution(std::shared_ptr<IThroughputDistribution> reference);

    PredictionMethod method() const { return m_method; }
    double quantileLevel() const { return m_quantileLevel; }
    bool capAtCurrent() const { return m_capAtCurrent; }
    int32_t marginPercent() const { return m_marginPercent; }
    double lowestConfidence() const { return m_lowestConfidence; }
    double confidenceNormaliser() const { return m_confidenceNormaliser; }

private:
    double confidenceFrom(double effectiveCount) const;

    PredictionMethod m_method = FixedQuantileMethod;
    double m_quantileLevel = 0.25;
    bool m_capAtCurrent = true;
    int32_t m_marginPercent = 25;
    double m_lowestConfidence = 0.2;
    double m_confidenceNormaliser = 1.0;
    std::shared_ptr<IThroughputDistribution> m_distribution;
    std::shared_ptr<IThroughputDistribution> m_referenceDistribution;
};

// The effective count that samples every intervalMs during spanMs build up
// when the count halves every halfLifeMs: (1 - x^n) / (1 - x) with
// x = exp(-ln 2 / halfLifeMs * intervalMs), n = spanMs / intervalMs.
double effectiveCountAfter(int halfLifeMs, int intervalMs, int spanMs);

}  // namespace ase
}  // namespace quorvex

#endif
