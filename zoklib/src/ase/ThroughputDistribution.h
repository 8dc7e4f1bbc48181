#ifndef QUORVEX_ASE_THROUGHPUTDISTRIBUTION_H
#define QUORVEX_ASE_THROUGHPUTDISTRIBUTION_H

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "IThroughputDistribution.h"
#include "MicroTime.h"
#include "Variant.h"

namespace quorvex {
namespace ase {

// The throughput samples of one location set as a kernel density estimate
// (Epanechnikov kernel, Silverman bandwidth) over at most maxClusters
// weighted clusters: when there are more, the two neighbours whose merge
// changes the estimate least are merged. Old samples lose weight
// exponentially, per sample after a warm-up; the effective count decays in
// time. The state saves to and restores from a Variant map. No lock.
class ThroughputDistribution : public IThroughputDistribution {
public:
    // Half-lives below 1 count as 1, fewer than 1 cluster as 1.
    ThroughputDistribution(int maxClusters, int halfLifeSamples, int warmupSamples, int countHalfLifeMs);
    ~ThroughputDistribution() override;
    ThroughputDistribution(const ThroughputDistribution&) = delete;
    ThroughputDistribution& operator=(const ThroughputDistribution&) = delete;

    void addSample(int kbps, const net::MicroTime& now);
    // Keys "c", "a", "b", "as", "cl", "m", "ec", "ect".
    base::Variant toVariant() const;
    // Replaces everything by the saved form. Values that are missing, of
    // another kind or impossible (not finite, negative weights or counts, a
    // scale that is not positive) read as nothing.
    void fromVariant(const base::Variant& saved);
    void setEffectiveCount(double count, const net::MicroTime& at);

    double density(int kbps) const override;
    double cdf(int kbps) const override;
    double effectiveCount(const net::MicroTime& at) const override;
    int quantile(double p) const override;
    std::vector<int> modeCandidates() const override;
    int highestMode(int cap) const override;
    std::pair<int, int> range() const override;

    // What tests and the benchmark look at.
    struct ClusterValue {
        int32_t mean;
        int32_t count;
        double weight;
    };
    std::vector<ClusterValue> clusters() const;
    double bandwidth() const { return m_bandwidth; }
    int32_t sampleCount() const { return m_sampleCount; }
    double meanKbps() const { return m_meanKbps; }
    double meanSquare() const { return m_meanSquare; }

private:
    struct Cluster;
    struct CostLess {
        bool operator()(const Cluster* a, const Cluster* b) const;
    };
    typedef std::multiset<Cluster*, CostLess> CostOrder;
    typedef std::map<int32_t, std::unique_ptr<Cluster>> MeanOrder;
    struct Cluster {
        int32_t mean;
        int32_t count;
        double weight;
        double cost;
        bool inCostOrder;
        CostOrder::iterator costPosition;
    };

    void clear();
    void updateBandwidth();
    int32_t mergedMean(const Cluster& a, const Cluster& b) const;
    void computeCost(Cluster& a, const Cluster& b) const;
    void leaveCostOrder(Cluster& cluster);
    // Recomputes the cluster's cost against its successor and puts it in the
    // cost order; out of it when it has no successor.
    void placeInCostOrder(MeanOrder::iterator position);
    void reduce();
    void rebuildCostOrder();
    void removeCluster(MeanOrder::iterator position);

    MeanOrder m_clusters;
    CostOrder m_costOrder;
    int32_t m_maxClusters;
    double m_newSampleShare;
    double m_sampleDecay;
    int32_t m_warmupSamples;
    double m_countDecayRate;
    int32_t m_sampleCount = 0;
    double m_effectiveCount = 0;
    net::MicroTime m_lastUpdate = net::MicroTime::ZERO;
    double m_meanKbps = 0;
    double m_meanSquare = 0;
    double m_bandwidth;
};

}  // namespace ase
}  // namespace quorvex

#endif
