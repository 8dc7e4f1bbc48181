#ifndef QUORVEX_ASE_ITHROUGHPUTDISTRIBUTION_H
#define QUORVEX_ASE_ITHROUGHPUTDISTRIBUTION_H

#include <utility>
#include <vector>

#include "MicroTime.h"

namespace quorvex {
namespace ase {

// A probability distribution of throughput in kbit/s. Queries change
// nothing; the owner serialises calls.
class IThroughputDistribution {
public:
    virtual ~IThroughputDistribution() = default;
    // Probability density at kbps, per kbps.
    virtual double density(int kbps) const = 0;
    // Probability that the throughput is at most kbps.
    virtual double cdf(int kbps) const = 0;
    // Time-decayed number of samples behind the distribution at `at`.
    virtual double effectiveCount(const net::MicroTime& at) const = 0;
    // The throughput at which cdf reaches p, within 50 kbps; never negative.
    virtual int quantile(double p) const = 0;
    // Throughputs (ascending) at which the density has a local maximum.
    virtual std::vector<int> modeCandidates() const = 0;
    // The densest candidate below cap (all when cap <= 0), or 0.
    virtual int highestMode(int cap) const = 0;
    // Lowest and highest throughput the distribution covers; (0, 0) when empty.
    virtual std::pair<int, int> range() const = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
