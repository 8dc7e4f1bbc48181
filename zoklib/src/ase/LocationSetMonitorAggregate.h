#ifndef QUORVEX_ASE_LOCATIONSETMONITORAGGREGATE_H
#define QUORVEX_ASE_LOCATIONSETMONITORAGGREGATE_H

#include <memory>
#include <string>
#include <vector>

#include "DistributionPredictor.h"
#include "GlobalThroughputDistribution.h"
#include "IAseConfigParameter.h"
#include "ILocationSetMonitor.h"
#include "SimpleLocationSetMonitor.h"

namespace quorvex {
namespace ase {

// A predictor over several distribution-based monitors: their distributions
// mixed by effective count, predicted from like one monitor's. Every method
// gives the mixture's quantile (the mixture has no modes). No lock.
class LocationSetMonitorAggregate : public IThroughputPredictor {
public:
    static std::shared_ptr<LocationSetMonitorAggregate> create(
        const std::shared_ptr<IAseConfigParameter>& config, const std::string& name);
    explicit LocationSetMonitorAggregate(const std::string& name);

    void addMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor);
    void removeMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor);

    uint32_t predict(uint32_t current, double& confidence) override;
    double confidence() override;
    std::shared_ptr<IThroughputDistribution> distribution() override { return m_distribution; }
    const std::string& name() const override { return m_name; }

private:
    std::string m_name;
    std::shared_ptr<GlobalThroughputDistribution> m_distribution;
    DistributionPredictor m_predictor;
};

// A predictor over several measurement-window monitors: the mean of their
// predictions weighted by confidence, with their mean confidence. No lock.
class SimpleLocationSetMonitorAggregate : public IThroughputPredictor {
public:
    static std::shared_ptr<SimpleLocationSetMonitorAggregate> create(const std::string& name);
    explicit SimpleLocationSetMonitorAggregate(const std::string& name) : m_name(name) {}

    // No check for duplicates.
    void addMonitor(const std::shared_ptr<SimpleLocationSetMonitor>& monitor);
    // Removes the first entry of that monitor, if any.
    void removeMonitor(const std::shared_ptr<SimpleLocationSetMonitor>& monitor);

    uint32_t predict(uint32_t current, double& confidence) override;
    double confidence() override;
    const std::string& name() const override { return m_name; }

private:
    std::string m_name;
    std::vector<std::shared_ptr<SimpleLocationSetMonitor>> m_monitors;
};

}  // namespace ase
}  // namespace quorvex

#endif
