#include "DistributionPredictor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "AseConfig.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

DistributionPredictor::DistributionPredictor(std::shared_ptr<IThroughputDistribution> distribution)
    : m_distribution(std::move(distribution)) {}

void DistributionPredictor::readSettings(const IAseConfigParameter& config, double normaliser) {
    const std::string method = config.getParameter("predictionMethod");
    if (method == "highestmode")
        m_method = HighestModeMethod;
    else if (method == "likelihoodratio")
        m_method = LikelihoodRatioMethod;
    else
        m_method = FixedQuantileMethod;
    m_quantileLevel = readDoubleParameter(config, "predictionQuantile", 0.25);
    if (!(m_quantileLevel >= 0.0 && m_quantileLevel <= 1.0)) m_quantileLevel = 0.25;
    m_capAtCurrent = getConfigBool(config, "capPredictionAtCurrent", true);
    // Above 100 the fallback would wrap to a huge throughput.
    m_marginPercent = std::min(std::max(readIntParameter(config, "locationEstimateMargin", 25), 0), 100);
    m_lowestConfidence = readDoubleParameter(config, "throughputLowestConfidenceLevel", 0.2);
    m_confidenceNormaliser = (normaliser > 0 && std::isfinite(normaliser)) ? normaliser : 1.0;
}

void DistributionPredictor::setReferenceDistribution(std::shared_ptr<IThroughputDistribution> reference) {
    m_referenceDistribution = std::move(reference);
}

double DistributionPredictor::confidenceFrom(double effectiveCount) const {
    const double f = effectiveCount > 0 ? (1.0 - 1.0 / std::sqrt(effectiveCount)) / m_confidenceNormaliser
                                        : -std::numeric_limits<double>::infinity();
    if (m_lowestConfidence > f) return m_lowestConfidence;
    return std::min(f, 1.0);
}

uint32_t DistributionPredictor::predict(uint32_t current, double& confidence) const {
    const net::MicroTime now = net::MicroTime::now();
    const int currentKbps = static_cast<int>(std::min<uint32_t>(current, std::numeric_limits<int>::max()));
    const auto quantile = [this] { return m_distribution->quantile(m_quantileLevel); };
    int raw = 0;
    switch (m_method) {
        case HighestModeMethod:
            raw = m_distribution->highestMode(m_capAtCurrent ? currentKbps : 0);
            if (raw == 0) raw = quantile();
            break;
        case LikelihoodRatioMethod:
            if (!m_referenceDistribution) {
                raw = quantile();
            } else if (1.0 - m_referenceDistribution->cdf(currentKbps) >
                       1.0 - m_distribution->cdf(currentKbps)) {
                raw = m_distribution->highestMode(currentKbps);
                if (raw == 0) raw = quantile();
            } else {
                raw = currentKbps;
            }
            break;
        default:
            raw = quantile();
            break;
    }
    const uint32_t prediction = raw > 0 ? static_cast<uint32_t>(raw) : 0;
    const double conf = prediction == 0 ? 0.0 : confidenceFrom(m_distribution->effectiveCount(now));
    const bool capped = m_capAtCurrent && current != 0 && prediction >= current;
    if (!capped && conf >= m_lowestConfidence) {
        confidence = conf;
        return prediction;
    }
    if (conf > 0) {
        confidence = 1.0;
        return current;
    }
    confidence = 1.2 * m_lowestConfidence;
    return static_cast<uint32_t>(static_cast<uint64_t>(100 - m_marginPercent) * current / 100);
}

double DistributionPredictor::confidence() const {
    const double e = m_distribution->effectiveCount(net::MicroTime::now());
    if (e == 0) return 0.0;
    return confidenceFrom(e);
}

double effectiveCountAfter(int halfLifeMs, int intervalMs, int spanMs) {
    if (halfLifeMs <= 0 || intervalMs <= 0) return 0.0;
    const double x = std::exp(-(std::log(2.0) / halfLifeMs) * intervalMs);
    const int n = spanMs / intervalMs;
    return (1.0 - std::pow(x, n)) / (1.0 - x);
}

}  // namespace ase
}  // namespace quorvex
