#include "SimpleLocationSetMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "AseConfig.h"
#include "WallClockTime.h"

namespace quorvex {
namespace ase {
namespace {

constexpr int64_t SAMPLE_LENGTH_US = 100000;
constexpr int64_t NOTIFICATION_INTERVAL_US = 2000999;

uint32_t saturate32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// An integer as it is, a finite double truncated, else 0; `valid` clears for
// negative or non-finite numbers.
int64_t savedInteger(const base::Variant& value, bool& valid) {
    valid = true;
    if (value.type() == base::Variant::Type::Integer) {
        valid = value.integer() >= 0;
        return value.integer();
    }
    if (value.type() == base::Variant::Type::Double) {
        const double real = value.real();
        if (!std::isfinite(real) || real < 0 || real >= 9.2e18) {
            valid = false;
            return 0;
        }
        return static_cast<int64_t>(real);
    }
    return 0;
}

// The low 32 bits of a saved count; a negative or non-finite one is none
// (its low bits would read as about four billion).
uint32_t savedUnsigned(const base::Variant& value) {
    bool valid = false;
    const int64_t number = savedInteger(value, valid);
    return valid ? static_cast<uint32_t>(static_cast<uint64_t>(number)) : 0;
}

}  // namespace

base::Variant SimpleLocationSetMonitor::BandwidthRecord::toVariant() const {
    base::Variant v;
    v["b"] = static_cast<int64_t>(bandwidth);
    v["ct"] = static_cast<int64_t>(connectTimeMean);
    v["cv"] = static_cast<int64_t>(connectTimeVariance);
    v["t"] = static_cast<int64_t>(wallClockFromMonotonic(time));
    v["key"] = key;
    v["ip"] = ip;
    return v;
}

SimpleLocationSetMonitor::BandwidthRecord SimpleLocationSetMonitor::BandwidthRecord::fromVariant(
    const base::Variant& value) {
    BandwidthRecord record;
    if (value.type() != base::Variant::Type::StringMap) return record;
    bool valid = false;
    const int64_t bandwidth = savedInteger(value["b"], valid);
    if (!valid) return record;
    record.bandwidth = static_cast<uint32_t>(static_cast<uint64_t>(bandwidth));
    record.connectTimeMean = savedUnsigned(value["ct"]);
    record.connectTimeVariance = savedUnsigned(value["cv"]);
    const int64_t wall = savedInteger(value["t"], valid);
    record.time = valid ? monotonicFromWallClock(static_cast<uint64_t>(wall)) : net::MicroTime::ZERO;
    if (value["key"].type() == base::Variant::Type::String) record.key = value["key"].string();
    if (value["ip"].type() == base::Variant::Type::String) record.ip = value["ip"].string();
    return record;
}

void SimpleLocationSetMonitor::MeasurementWindow::append(const Sample& sample) {
    samples.push_back(sample);
    totalBytes += sample.bytes;
    totalTime = totalTime + sample.duration();
}

void SimpleLocationSetMonitor::MeasurementWindow::trim(const net::MicroTime& length) {
    while (!samples.empty() && (samples.size() > MAXIMUM_SAMPLES || totalTime > length)) {
        const Sample& oldest = samples.front();
        totalBytes -= oldest.bytes;
        totalTime = totalTime - oldest.duration();
        samples.pop_front();
    }
}

std::shared_ptr<SimpleLocationSetMonitor> SimpleLocationSetMonitor::create(
    const std::string& key, const std::shared_ptr<IAseConfigParameter>& config) {
    return std::make_shared<SimpleLocationSetMonitor>(key, config);
}

SimpleLocationSetMonitor::SimpleLocationSetMonitor(const std::string& key,
                                                   const std::shared_ptr<IAseConfigParameter>& config)
    : m_key(key), m_config(config), m_lastNotificationTime(net::MicroTime::now()) {
    uint32_t window = readUnsignedParameter(*config, "throughputMeasureWindow", 15000);
    if (window < 1000 || window > 2147483647u) window = 15000;
    m_measureWindow = net::MicroTime(static_cast<int64_t>(window) * 1000);
    m_initMeasureDataSize = readUnsignedParameter(*config, "initThroughputMeasureDataSize", 131072);
    m_fastHistoricExpiration = readUnsignedParameter(*config, "fastHistoricBandwidthExpirationTime", 600);
    if (m_fastHistoricExpiration > 86400) m_fastHistoricExpiration = 600;
    m_historicExpiration = readUnsignedParameter(*config, "bandwidthExpirationTime", 604800);
    m_currentSample.start = m_currentSample.end = m_lastNotificationTime;
}

void SimpleLocationSetMonitor::dataReceived(MediaType mediaType, uint32_t bytes, bool untimed) {
    std::shared_ptr<Listener> listener;
    base::Variant state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (untimed) {
            if (!m_idle) stopSample(mediaType);
            return;
        }
        const net::MicroTime now = net::MicroTime::now();
        m_lastDataTime = now;
        if (!m_idle) {
            m_periodBytes += bytes;
            m_currentSample.bytes += bytes;
            m_currentSample.end = now;
            if (now > m_currentSample.start + net::MicroTime(SAMPLE_LENGTH_US)) {
                m_window.append(m_currentSample);
                m_currentSample.bytes = 0;
                m_currentSample.start = now;
                m_window.trim(m_measureWindow);
            }
        } else if (mediaType == MEDIA_VIDEO) {
            m_idle = false;
            m_currentSample.bytes = 0;
            m_currentSample.start = now;
        }
        if (!m_listener || now - m_lastNotificationTime <= net::MicroTime(NOTIFICATION_INTERVAL_US)) return;
        m_lastNotificationTime = now;
        listener = m_listener;
        state = this->state();
    }
    // The listener may read this monitor again.
    listener->monitorUpdated(m_key, state);
}

void SimpleLocationSetMonitor::downloadStopped(MediaType mediaType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    stopSample(mediaType);
}

void SimpleLocationSetMonitor::stopSample(MediaType mediaType) {
    if (mediaType == MEDIA_AUDIO) return;
    const net::MicroTime now = net::MicroTime::now();
    if (!m_idle) {
        m_currentSample.end = now;
        m_window.append(m_currentSample);
    }
    m_periodBytes = 0;
    m_idle = true;
    m_currentSample.bytes = 0;
    m_currentSample.start = now;
}

uint32_t SimpleLocationSetMonitor::currentThroughput(const net::MicroTime&) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return windowThroughput();
}

uint32_t SimpleLocationSetMonitor::windowThroughput() const {
    uint64_t bytes = m_window.totalBytes;
    net::MicroTime time = m_window.totalTime;
    if (!m_idle) {
        bytes += m_currentSample.bytes;
        time = time + (net::MicroTime::now() - m_currentSample.start);
    }
    const uint64_t us = static_cast<uint64_t>(time.microseconds());
    if (us >= 1000000 || (bytes > 98304 && us >= 1000)) return static_cast<uint32_t>(bytes * 8 / (us / 1000));
    if (bytes <= 98304) return 0;
    return 5120;
}

uint32_t SimpleLocationSetMonitor::predict(uint32_t, double& confidence) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return prediction(confidence);
}

uint32_t SimpleLocationSetMonitor::prediction(double& confidence) const {
    const net::MicroTime now = net::MicroTime::now();
    const int32_t measured = static_cast<int32_t>(windowThroughput());
    if (measured > 0) {
        confidence = m_periodBytes >= m_initMeasureDataSize ? 1.0 : 0.7;
        return static_cast<uint32_t>(measured);
    }
    if (m_storedRecord.bandwidth == 0) {
        confidence = 0.0;
        return 0;
    }
    const auto after = [this](uint32_t seconds) {
        return m_storedRecord.time + net::MicroTime(static_cast<int64_t>(seconds) * 1000000);
    };
    if (now < after(m_fastHistoricExpiration))
        confidence = 0.75;
    else if (now < after(m_historicExpiration))
        confidence = 0.3;
    else
        confidence = 0.1;
    return m_storedRecord.bandwidth;
}

double SimpleLocationSetMonitor::confidence() {
    std::lock_guard<std::mutex> lock(m_mutex);
    double confidence = 0;
    prediction(confidence);
    return confidence;
}

void SimpleLocationSetMonitor::connectionEstablished(const net::MicroTime& connectTime,
                                                     const std::string& ip) {
    const uint64_t ms = static_cast<uint64_t>(connectTime.microseconds()) / 1000;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_connectCount;
    m_connectTimeSum += ms;
    m_connectTimeSquareSum += ms * ms;
    m_lastServerIp = ip;
}

void SimpleLocationSetMonitor::connectTimeStats(uint32_t& mean, uint32_t& variance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    connectTimes(mean, variance);
}

void SimpleLocationSetMonitor::connectTimes(uint32_t& mean, uint32_t& variance) const {
    if (m_connectCount == 0) {
        mean = m_storedRecord.connectTimeMean;
        variance = m_storedRecord.connectTimeVariance;
        return;
    }
    // In 64 bits: the low 32 bits wrap for mean set-up times above 65 s.
    const uint64_t average = m_connectTimeSum / m_connectCount;
    const uint64_t meanSquare = m_connectTimeSquareSum / m_connectCount;
    const uint64_t square = average * average;
    mean = saturate32(average);
    variance = meanSquare > square ? saturate32(meanSquare - square) : 0;
}

std::string SimpleLocationSetMonitor::lastServerIp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastServerIp;
}

uint64_t SimpleLocationSetMonitor::lastDataTime() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return wallClockFromMonotonic(m_lastDataTime);
}

base::Variant SimpleLocationSetMonitor::toVariant() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return state();
}

base::Variant SimpleLocationSetMonitor::state() const {
    uint32_t mean = 0, variance = 0;
    connectTimes(mean, variance);
    double confidence = 0;
    const uint32_t predicted = prediction(confidence);
    if (predicted == 0) return m_storedRecord.toVariant();
    BandwidthRecord record;
    record.bandwidth = predicted;
    record.connectTimeMean = mean;
    record.connectTimeVariance = variance;
    record.time = m_lastDataTime;
    record.key = m_key;
    record.ip = m_lastServerIp;
    return record.toVariant();
}

void SimpleLocationSetMonitor::fromVariant(const base::Variant& state) {
    const BandwidthRecord record = BandwidthRecord::fromVariant(state);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_storedRecord = record;
    m_lastDataTime = m_storedRecord.time;
}

void SimpleLocationSetMonitor::setListener(const std::shared_ptr<Listener>& listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = listener;
}

}  // namespace ase
}  // namespace quorvex
