#include "LocationSetMonitorAggregate.h"

#include <algorithm>

#include "LocationSetMonitor.h"

namespace quorvex {
namespace ase {

std::shared_ptr<LocationSetMonitorAggregate> LocationSetMonitorAggregate::create(
    const std::shared_ptr<IAseConfigParameter>& config, const std::string& name) {
    auto aggregate = std::make_shared<LocationSetMonitorAggregate>(name);
    aggregate->m_predictor.readSettings(*config,
                                        readLocationSetMonitorParameters(*config).confidenceNormaliser);
    return aggregate;
}

LocationSetMonitorAggregate::LocationSetMonitorAggregate(const std::string& name)
    : m_name(name),
      m_distribution(std::make_shared<GlobalThroughputDistribution>()),
      m_predictor(m_distribution) {}

void LocationSetMonitorAggregate::addMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor) {
    if (auto d = monitor->distribution()) m_distribution->addDistribution(d);
}

void LocationSetMonitorAggregate::removeMonitor(const std::shared_ptr<ILocationSetMonitor>& monitor) {
    if (auto d = monitor->distribution()) m_distribution->removeDistribution(d);
}

uint32_t LocationSetMonitorAggregate::predict(uint32_t current, double& confidence) {
    return m_predictor.predict(current, confidence);
}

double LocationSetMonitorAggregate::confidence() {
    return m_predictor.confidence();
}

std::shared_ptr<SimpleLocationSetMonitorAggregate> SimpleLocationSetMonitorAggregate::create(
    const std::string& name) {
    return std::make_shared<SimpleLocationSetMonitorAggregate>(name);
}

void SimpleLocationSetMonitorAggregate::addMonitor(const std::shared_ptr<SimpleLocationSetMonitor>& monitor) {
    m_monitors.push_back(monitor);
}

void SimpleLocationSetMonitorAggregate::removeMonitor(
    const std::shared_ptr<SimpleLocationSetMonitor>& monitor) {
    const auto found = std::find(m_monitors.begin(), m_monitors.end(), monitor);
    if (found != m_monitors.end()) m_monitors.erase(found);
}

uint32_t SimpleLocationSetMonitorAggregate::predict(uint32_t current, double& confidence) {
    if (m_monitors.empty()) {
        confidence = 0.0;
        return 0;
    }
    double confidenceSum = 0, weighted = 0;
    for (const auto& monitor : m_monitors) {
        double c = 0;
        const uint32_t p = monitor->predict(current, c);
        confidenceSum += c;
        weighted += static_cast<double>(p) * c;
    }
    confidence = confidenceSum / static_cast<double>(m_monitors.size());
    return confidenceSum > 0 ? static_cast<uint32_t>(weighted / confidenceSum) : 0;
}

double SimpleLocationSetMonitorAggregate::confidence() {
    double confidence = 0;
    predict(0, confidence);
    return confidence;
}

}  // namespace ase
}  // namespace quorvex
