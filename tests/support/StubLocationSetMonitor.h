#ifndef QUORVEX_TESTS_STUBLOCATIONSETMONITOR_H
#define QUORVEX_TESTS_STUBLOCATIONSETMONITOR_H

#include <string>
#include <utility>

#include "ILocationSetMonitor.h"

namespace quorvex {
namespace test {

// A location-set monitor that answers a fixed throughput and confidence and
// ignores every report: for readers of monitors such as the reporters.
class StubLocationSetMonitor : public ase::ILocationSetMonitor {
public:
    StubLocationSetMonitor(std::string key, uint32_t throughput, double confidence)
        : m_key(std::move(key)), m_throughput(throughput), m_confidence(confidence) {}

    uint32_t predict(uint32_t, double& confidence) override {
        confidence = m_confidence;
        return m_throughput;
    }
    double confidence() override { return m_confidence; }
    const std::string& name() const override { return m_key; }
    void dataReceived(ase::MediaType, uint32_t, bool) override {}
    void downloadStopped(ase::MediaType) override {}
    void connectionEstablished(const net::MicroTime&, const std::string&) override {}
    uint32_t currentThroughput(const net::MicroTime&) override { return m_throughput; }
    void setThroughput(uint32_t throughput) { m_throughput = throughput; }
    void connectTimeStats(uint32_t& mean, uint32_t& variance) override {
        mean = meanConnectTime;
        variance = 0;
    }
    std::string locationSetKey() override { return m_key; }
    std::string lastServerIp() override { return std::string(); }
    int32_t level() override { return -1; }
    uint64_t lastDataTime() override { return 0; }
    base::Variant toVariant() override { return base::Variant(); }
    void fromVariant(const base::Variant&) override {}
    void setListener(const std::shared_ptr<Listener>&) override {}

    // What connectTimeStats answers as the mean, in ms.
    uint32_t meanConnectTime = 0;

private:
    std::string m_key;
    uint32_t m_throughput;
    double m_confidence;
};

}  // namespace test
}  // namespace quorvex

#endif
