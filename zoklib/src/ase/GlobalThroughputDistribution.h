#ifndef QUORVEX_ASE_GLOBALTHROUGHPUTDISTRIBUTION_H
#define QUORVEX_ASE_GLOBALTHROUGHPUTDISTRIBUTION_H

#include <memory>
#include <vector>

#include "IThroughputDistribution.h"

namespace quorvex {
namespace ase {

// The mixture of several monitors' distributions, each weighted by its
// effective count at the time of the question. No samples and no modes of
// its own. No lock.
class GlobalThroughputDistribution : public IThroughputDistribution {
public:
    // The same distribution may be added more than once.
    void addDistribution(const std::shared_ptr<IThroughputDistribution>& distribution);
    // Removes the first entry of that object, if any.
    void removeDistribution(const std::shared_ptr<IThroughputDistribution>& distribution);

    double density(int kbps) const override;
    double cdf(int kbps) const override;
    double effectiveCount(const net::MicroTime& at) const override;
    int quantile(double p) const override;
    std::vector<int> modeCandidates() const override { return {}; }
    int highestMode(int) const override { return 0; }
    std::pair<int, int> range() const override;

    size_t memberCount() const { return m_members.size(); }

private:
    template <typename Read>
    double mixed(Read read) const;

    std::vector<std::shared_ptr<IThroughputDistribution>> m_members;
};

}  // namespace ase
}  // namespace quorvex

#endif
