#ifndef QUORVEX_ASE_SIMPLELOCATIONSETMONITOR_H
#define QUORVEX_ASE_SIMPLELOCATIONSETMONITOR_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "IAseConfigParameter.h"
#include "ILocationSetMonitor.h"

namespace quorvex {
namespace ase {

// The monitor of one location set over a sliding window of recent active
// download time. Without a fresh measurement it answers the bandwidth
// restored from saved state, with a confidence that drops with the record's
// age. The downloads feed it on the engine's download thread while the
// playback report reads it from others (a failure's report on the pumping
// thread): every call takes the monitor's lock, which is never held while
// the listener is told.
class SimpleLocationSetMonitor : public ILocationSetMonitor {
public:
    // One stretch of download activity.
    struct Sample {
        uint32_t bytes = 0;
        net::MicroTime start = net::MicroTime::ZERO;
        net::MicroTime end = net::MicroTime::ZERO;
        net::MicroTime duration() const { return end - start; }
    };

    // The saved state: "b", "ct", "cv", "t", "key", "ip".
    struct BandwidthRecord {
        uint32_t bandwidth = 0;            // kbit/s, 0 = none
        uint32_t connectTimeMean = 0;      // ms
        uint32_t connectTimeVariance = 0;  // ms^2
        net::MicroTime time = net::MicroTime::ZERO;
        std::string key;
        std::string ip;

        base::Variant toVariant() const;
        // Any value: what is missing or of another kind reads as 0 or empty;
        // a bandwidth that is negative or not finite makes no record at all.
        static BandwidthRecord fromVariant(const base::Variant& value);
    };

    // Closed samples, oldest first, with their totals.
    struct MeasurementWindow {
        std::deque<Sample> samples;
        uint64_t totalBytes = 0;
        net::MicroTime totalTime = net::MicroTime::ZERO;

        void append(const Sample& sample);
        // Drops the oldest samples while more than 4096 are held or the time
        // is longer than length.
        void trim(const net::MicroTime& length);
    };

    static constexpr size_t MAXIMUM_SAMPLES = 4096;

    static std::shared_ptr<SimpleLocationSetMonitor> create(
        const std::string& key, const std::shared_ptr<IAseConfigParameter>& config);
    SimpleLocationSetMonitor(const std::string& key, const std::shared_ptr<IAseConfigParameter>& config);

    void setLevel(int32_t level) { m_level.store(level); }

    uint32_t predict(uint32_t current, double& confidence) override;
    double confidence() override;
    const std::string& name() const override { return m_key; }
    void dataReceived(MediaType mediaType, uint32_t bytes, bool untimed) override;
    void downloadStopped(MediaType mediaType) override;
    void connectionEstablished(const net::MicroTime& connectTime, const std::string& ip) override;
    // The window's throughput; the time given is not used.
    uint32_t currentThroughput(const net::MicroTime& now) override;
    void connectTimeStats(uint32_t& mean, uint32_t& variance) override;
    std::string locationSetKey() override { return m_key; }
    std::string lastServerIp() override;
    int32_t level() override { return m_level.load(); }
    uint64_t lastDataTime() override;
    base::Variant toVariant() override;
    void fromVariant(const base::Variant& state) override;
    void setListener(const std::shared_ptr<Listener>& listener) override;

    // Inspection; only while nothing feeds the monitor.
    const MeasurementWindow& window() const { return m_window; }
    net::MicroTime measureWindow() const { return m_measureWindow; }
    uint32_t fastHistoricExpiration() const { return m_fastHistoricExpiration; }
    uint32_t historicExpiration() const { return m_historicExpiration; }
    uint32_t initMeasureDataSize() const { return m_initMeasureDataSize; }

private:
    // The calls' work, under m_mutex.
    void stopSample(MediaType mediaType);
    uint32_t windowThroughput() const;
    uint32_t prediction(double& confidence) const;
    void connectTimes(uint32_t& mean, uint32_t& variance) const;
    base::Variant state() const;

    mutable std::mutex m_mutex;
    net::MicroTime m_measureWindow;
    uint32_t m_fastHistoricExpiration;
    uint32_t m_historicExpiration;
    uint32_t m_initMeasureDataSize;
    net::MicroTime m_lastDataTime = net::MicroTime::ZERO;
    Sample m_currentSample;
    std::string m_key;
    std::shared_ptr<IAseConfigParameter> m_config;
    MeasurementWindow m_window;
    net::MicroTime m_lastNotificationTime;
    std::string m_lastServerIp;
    std::atomic<int32_t> m_level{-1};
    bool m_idle = true;
    uint64_t m_periodBytes = 0;
    uint32_t m_connectCount = 0;
    uint64_t m_connectTimeSum = 0;
    uint64_t m_connectTimeSquareSum = 0;
    BandwidthRecord m_storedRecord;
    std::shared_ptr<Listener> m_listener;
};

}  // namespace ase
}  // namespace quorvex

#endif
