#ifndef QUORVEX_ASE_LOCATIONSETMONITOR_H
#define QUORVEX_ASE_LOCATIONSETMONITOR_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "DistributionPredictor.h"
#include "IAseConfigParameter.h"
#include "ILocationSetMonitor.h"
#include "ThroughputDistribution.h"
#include "ThroughputFilter.h"

namespace quorvex {
namespace ase {

// The location-set monitor's parameters as read from the configuration.
struct LocationSetMonitorParameters {
    int32_t throughputHalflife;           // ms
    int32_t throughputWarmupTime;         // ms
    int32_t minimumPauseTime;             // ms
    int32_t minimumMeasurementTime;       // ms
    int32_t minimumMeasurementBytes;      // bytes
    int32_t connectTimeHalflife;          // samples
    int32_t measurementHalflifeMs;        // ms
    int32_t confidenceTimeMs;             // ms
    int32_t shortTermThreshold;           // ms
    int32_t distributionClusters;         //
    int32_t distributionUpdateInterval;   // ms
    int32_t distributionHalflifeSamples;  //
    int32_t distributionWarmupSamples;    //
    int32_t calculationInterval;          // ms
    int32_t historyPredictionInterval;    // ms
    double effectiveSamples;
    double confidenceNormaliser;
};

LocationSetMonitorParameters readLocationSetMonitorParameters(const IAseConfigParameter& config);

// The monitor of one location set built on a throughput distribution:
// measures the current throughput from the downloads' data (a plain average
// during a warm-up, then a filter; long video pauses cut out), feeds the
// distribution at a fixed pace, predicts from it and keeps connect-time
// averages. The downloads feed it on the engine's download thread while the
// playback report reads it from others (a failure's report on the pumping
// thread): every call takes the monitor's lock, which is never held while
// the listener is told. A prediction against the reference aggregate also
// reads the other monitors' distributions, which this lock does not cover:
// predict stays on the download thread (the report reads the measurement
// and the confidence, which read this monitor alone).
class LocationSetMonitor : public ILocationSetMonitor {
public:
    static std::shared_ptr<LocationSetMonitor> create(const std::string& key,
                                                      const std::shared_ptr<IAseConfigParameter>& config);

    LocationSetMonitor(const std::string& name, std::shared_ptr<ThroughputDistribution> distribution,
                       const LocationSetMonitorParameters& parameters);

    void setLevel(int32_t level) { m_level.store(level); }
    // The aggregate's distribution becomes the likelihood-ratio reference.
    void setReferenceAggregate(const std::shared_ptr<IThroughputPredictor>& aggregate);
    void readPredictionSettings(const IAseConfigParameter& config, double normaliser);

    uint32_t predict(uint32_t current, double& confidence) override;
    double confidence() override;
    std::shared_ptr<IThroughputDistribution> distribution() override { return m_distribution; }
    const std::string& name() const override { return m_name; }
    void dataReceived(MediaType mediaType, uint32_t bytes, bool untimed) override;
    void downloadStopped(MediaType mediaType) override;
    void connectionEstablished(const net::MicroTime& connectTime, const std::string& ip) override;
    uint32_t currentThroughput(const net::MicroTime& now) override;
    // Mean in ms and variance in ms^2 of the weighted connect-time averages.
    void connectTimeStats(uint32_t& mean, uint32_t& variance) override;
    std::string locationSetKey() override { return m_name; }
    std::string lastServerIp() override;
    int32_t level() override { return m_level.load(); }
    uint64_t lastDataTime() override;
    // "t", "cn", "cs", "d", "ip".
    base::Variant toVariant() override;
    void fromVariant(const base::Variant& state) override;
    void setListener(const std::shared_ptr<Listener>& listener) override;

private:
    // The calls' work, under m_mutex. takeData: true when the chunk fed the
    // distribution.
    bool takeData(MediaType mediaType, uint32_t bytes, bool untimed, const net::MicroTime& now);
    uint32_t throughputAt(const net::MicroTime& now);
    uint32_t prediction(uint32_t current, double& confidence);
    base::Variant state() const;

    mutable std::mutex m_mutex;
    std::string m_name;
    double m_connectTimeWeight;
    net::MicroTime m_distributionUpdateInterval;
    net::MicroTime m_shortTermThreshold;
    net::MicroTime m_warmupTime;
    net::MicroTime m_minimumPauseTime;
    net::MicroTime m_calculationInterval;
    net::MicroTime m_historyPredictionInterval;
    uint32_t m_minimumMeasurementTime;
    uint32_t m_minimumMeasurementBytes;
    std::atomic<int32_t> m_level{-1};
    bool m_videoIdle = true;
    bool m_resumedAfterPause = false;
    std::optional<ThroughputFilter> m_filter;
    net::MicroTime m_measurementStart = net::MicroTime::ZERO;
    net::MicroTime m_lastDataTime = net::MicroTime::ZERO;
    net::MicroTime m_pauseStart = net::MicroTime::ZERO;
    // 64 bits: a 32-bit count wraps after 4 GiB, and its product by 8 above
    // 512 MiB, both within a long fast warm-up.
    uint64_t m_countedBytes = 0;
    net::MicroTime m_lastDistributionUpdate = net::MicroTime::ZERO;
    std::string m_lastServerIp;
    uint64_t m_connectTimeMean = 0;
    uint64_t m_connectTimeMeanSquare = 0;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<ThroughputDistribution> m_distribution;
    DistributionPredictor m_predictor;
    net::MicroTime m_lastThroughputCalculation = net::MicroTime::ZERO;
    uint32_t m_cachedThroughput = 0;
    net::MicroTime m_lastPrediction = net::MicroTime::ZERO;
    uint32_t m_cachedPrediction = 0;
    double m_cachedConfidence = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
