#include "LocationSetMonitor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "AseConfig.h"
#include "WallClockTime.h"

namespace quorvex {
namespace ase {
namespace {

// 32-bit products of parameters, held at the int32 range instead of wrapping
// into negative half-lives.
int32_t product(int64_t a, int64_t b) {
    return static_cast<int32_t>(std::min<int64_t>(a * b, std::numeric_limits<int32_t>::max()));
}

int32_t readAtLeast(const IAseConfigParameter& config, const char* name, int32_t defaultValue,
                    int32_t least) {
    const int32_t value = readIntParameter(config, name, defaultValue);
    return value < least ? defaultValue : value;
}

net::MicroTime microseconds(int64_t ms) {
    return net::MicroTime(ms * 1000);
}

uint32_t saturate32(uint64_t value) {
    return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// A saved number: an integer as it is, a finite double truncated, else 0;
// negative values, which no saved time or average can be, read as 0.
uint64_t savedNumber(const base::Variant& state, const char* key) {
    const base::Variant& value = state[key];
    int64_t number = 0;
    if (value.type() == base::Variant::Type::Integer)
        number = value.integer();
    else if (value.type() == base::Variant::Type::Double && std::isfinite(value.real()) &&
             std::fabs(value.real()) < 9.2e18)
        number = static_cast<int64_t>(value.real());
    return number > 0 ? static_cast<uint64_t>(number) : 0;
}

}  // namespace

LocationSetMonitorParameters readLocationSetMonitorParameters(const IAseConfigParameter& config) {
    LocationSetMonitorParameters p;
    p.throughputHalflife = readAtLeast(config, "throughputHalflife", 5000, 100);
    p.throughputWarmupTime =
        readAtLeast(config, "throughputWarmupTime", product(3, p.throughputHalflife), 100);
    p.minimumPauseTime = readAtLeast(config, "minimumPauseTime", 100, 0);
    p.minimumMeasurementTime = readAtLeast(config, "minimumMeasurementTime", 1000, 0);
    p.minimumMeasurementBytes = readAtLeast(config, "minimumMeasurementBytes", 98304, 0);
    p.connectTimeHalflife = readAtLeast(config, "connectTimeHalflife", 20, 1);
    p.measurementHalflifeMs = product(readAtLeast(config, "measurementHalflife", 36000, 1), 1000);
    p.confidenceTimeMs = product(readAtLeast(config, "maxConfidenceTime", 0, 1), 1000);
    const int32_t minMeasurement = readAtLeast(config, "minMeasurementTime", 600, 1);
    if (p.confidenceTimeMs == 0) p.confidenceTimeMs = product(minMeasurement, 1000);
    p.shortTermThreshold = readAtLeast(config, "shortTermThreshold", 30000, 1000);
    p.distributionClusters = readAtLeast(config, "distributionClusters", 20, 2);
    p.distributionUpdateInterval = readAtLeast(config, "distributionUpdateInterval", 2000, 100);
    p.distributionHalflifeSamples =
        product(readAtLeast(config, "distributionHalflife", 36000, 1), 1000) / p.distributionUpdateInterval;
    p.distributionWarmupSamples =
        product(readAtLeast(config, "distributionWarmup", 3600, 0), 1000) / p.distributionUpdateInterval;
    // The name is spelled as the configurations spell it.
    p.calculationInterval = readAtLeast(config, "throughputCalculcationInterval", 250, 0);
    p.historyPredictionInterval = readAtLeast(config, "historyPredictionInterval", 250, 0);
    p.effectiveSamples =
        effectiveCountAfter(p.measurementHalflifeMs, p.distributionUpdateInterval, p.confidenceTimeMs);
    p.confidenceNormaliser = 1.0 - 1.0 / std::sqrt(p.effectiveSamples);
    return p;
}

std::shared_ptr<LocationSetMonitor> LocationSetMonitor::create(
    const std::string& key, const std::shared_ptr<IAseConfigParameter>& config) {
    const LocationSetMonitorParameters parameters = readLocationSetMonitorParameters(*config);
    auto distribution = std::make_shared<ThroughputDistribution>(
        parameters.distributionClusters, parameters.distributionHalflifeSamples,
        parameters.distributionWarmupSamples, parameters.measurementHalflifeMs);
    auto monitor = std::make_shared<LocationSetMonitor>(key, distribution, parameters);
    monitor->readPredictionSettings(*config, parameters.confidenceNormaliser);
    return monitor;
}

LocationSetMonitor::LocationSetMonitor(const std::string& name,
                                       std::shared_ptr<ThroughputDistribution> distribution,
                                       const LocationSetMonitorParameters& p)
    : m_name(name),
      m_connectTimeWeight(1.0 - std::pow(0.5, 1.0 / std::max(p.connectTimeHalflife, 1))),
      m_distributionUpdateInterval(microseconds(p.distributionUpdateInterval)),
      m_shortTermThreshold(microseconds(p.shortTermThreshold)),
      m_warmupTime(microseconds(p.throughputWarmupTime)),
      m_minimumPauseTime(microseconds(p.minimumPauseTime)),
      m_calculationInterval(microseconds(p.calculationInterval)),
      m_historyPredictionInterval(microseconds(p.historyPredictionInterval)),
      m_minimumMeasurementTime(static_cast<uint32_t>(std::max(p.minimumMeasurementTime, 0))),
      m_minimumMeasurementBytes(static_cast<uint32_t>(std::max(p.minimumMeasurementBytes, 0))),
      m_filter(ThroughputFilter::create(static_cast<uint64_t>(std::max(p.throughputHalflife, 1)) * 1000,
                                        100000, 0, true)),
      m_distribution(std::move(distribution)),
      m_predictor(m_distribution) {}

void LocationSetMonitor::readPredictionSettings(const IAseConfigParameter& config, double normaliser) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_predictor.readSettings(config, normaliser);
}

void LocationSetMonitor::setReferenceAggregate(const std::shared_ptr<IThroughputPredictor>& aggregate) {
    auto reference = aggregate ? aggregate->distribution() : nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_predictor.setReferenceDistribution(std::move(reference));
}

uint32_t LocationSetMonitor::currentThroughput(const net::MicroTime& now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return throughputAt(now);
}

uint32_t LocationSetMonitor::throughputAt(const net::MicroTime& now) {
    if (m_measurementStart == net::MicroTime::ZERO) return 0;
    if (now - m_lastDataTime > m_shortTermThreshold) return 0;
    const net::MicroTime end = m_videoIdle ? m_pauseStart : now;
    const uint32_t ms = saturate32(static_cast<uint64_t>((end - m_measurementStart).microseconds()) / 1000);
    if (ms == 0) return 0;
    if (ms < m_minimumMeasurementTime && m_countedBytes < m_minimumMeasurementBytes) return 0;
    if (ms < static_cast<uint64_t>(m_warmupTime.microseconds()) / 1000)
        return saturate32(m_countedBytes * 8 / ms);
    if (now - m_lastThroughputCalculation < m_calculationInterval) return m_cachedThroughput;
    m_cachedThroughput =
        m_filter ? saturate32(m_filter->estimate(static_cast<uint64_t>(now.microseconds())) / 1000) : 0;
    m_lastThroughputCalculation = now;
    return m_cachedThroughput;
}

void LocationSetMonitor::dataReceived(MediaType mediaType, uint32_t bytes, bool untimed) {
    std::shared_ptr<Listener> listener;
    base::Variant state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const net::MicroTime now = net::MicroTime::now();
        if (!takeData(mediaType, bytes, untimed, now) || !m_listener) return;
        listener = m_listener;
        state = this->state();
        double confidence = 0;
        state["p"] = static_cast<int64_t>(prediction(throughputAt(now), confidence));
        state["cf"] = confidence;
    }
    // The listener may read this monitor again.
    listener->monitorUpdated(m_name, state);
}

bool LocationSetMonitor::takeData(MediaType mediaType, uint32_t bytes, bool untimed,
                                  const net::MicroTime& now) {
    const uint64_t nowUs = static_cast<uint64_t>(now.microseconds());
    if (mediaType == MEDIA_AUDIO) {
        if (m_videoIdle) return false;
        if (!untimed) m_countedBytes += bytes;
    }
    if (m_measurementStart == net::MicroTime::ZERO) m_measurementStart = now;
    if (mediaType == MEDIA_VIDEO) {
        if (m_videoIdle && m_pauseStart != net::MicroTime::ZERO) {
            const net::MicroTime pause = now - m_pauseStart;
            if (pause > m_minimumPauseTime) {
                m_measurementStart = m_measurementStart + pause;
                m_resumedAfterPause = true;
            }
        }
        m_videoIdle = false;
        if (m_resumedAfterPause && untimed) {
            if (m_filter) m_filter->addSample(bytes, nowUs, true);
        } else {
            m_resumedAfterPause = false;
            m_countedBytes += bytes;
            if (m_filter) m_filter->addSample(bytes, nowUs, false);
        }
    } else if (mediaType == MEDIA_AUDIO) {
        if (m_filter) m_filter->addSample(bytes, nowUs, untimed);
    } else if (m_filter) {
        m_filter->addSample(bytes, nowUs, untimed && m_resumedAfterPause);
    }

    bool distributionUpdated = false;
    if (now - m_lastDistributionUpdate > m_distributionUpdateInterval) {
        const uint32_t throughput = throughputAt(now);
        if (throughput > 0) {
            m_distribution->addSample(static_cast<int>(std::min<uint32_t>(throughput, INT32_MAX)), now);
            m_lastDistributionUpdate = now;
            distributionUpdated = true;
        }
    }
    m_lastDataTime = now;
    return distributionUpdated;
}

void LocationSetMonitor::downloadStopped(MediaType mediaType) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mediaType != MEDIA_VIDEO || m_videoIdle) return;
    m_videoIdle = true;
    m_pauseStart = net::MicroTime::now();
    if (m_filter) m_filter->pause(static_cast<uint64_t>(m_pauseStart.microseconds()));
}

void LocationSetMonitor::connectionEstablished(const net::MicroTime& connectTime, const std::string& ip) {
    const double x = static_cast<double>(static_cast<uint64_t>(connectTime.microseconds()));
    const double w = m_connectTimeWeight;
    const auto toUnsigned = [](double value) {
        return value >= 1.8e19 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(value);
    };
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connectTimeMean = toUnsigned(w * x + (1 - w) * static_cast<double>(m_connectTimeMean));
    m_connectTimeMeanSquare =
        toUnsigned(x * (w * x) + (1 - w) * static_cast<double>(m_connectTimeMeanSquare));
    m_lastServerIp = ip;
}

void LocationSetMonitor::connectTimeStats(uint32_t& mean, uint32_t& variance) {
    std::lock_guard<std::mutex> lock(m_mutex);
    mean = saturate32(m_connectTimeMean / 1000);
    // The averages are in microseconds: ms^2 is a millionth of their
    // difference, which truncation can make slightly negative.
    const double meanUs = static_cast<double>(m_connectTimeMean);
    const double spread = static_cast<double>(m_connectTimeMeanSquare) - meanUs * meanUs;
    variance = spread > 0 ? saturate32(static_cast<uint64_t>(std::min(spread / 1e6, 4294967295.0))) : 0;
}

uint32_t LocationSetMonitor::predict(uint32_t current, double& confidence) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return prediction(current, confidence);
}

uint32_t LocationSetMonitor::prediction(uint32_t current, double& confidence) {
    const net::MicroTime now = net::MicroTime::now();
    if (now - m_lastPrediction < m_historyPredictionInterval) {
        confidence = m_cachedConfidence;
        return m_cachedPrediction;
    }
    m_cachedPrediction = m_predictor.predict(current, confidence);
    m_cachedConfidence = confidence;
    m_lastPrediction = now;
    return m_cachedPrediction;
}

double LocationSetMonitor::confidence() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (net::MicroTime::now() - m_lastPrediction < m_historyPredictionInterval) return m_cachedConfidence;
    m_cachedConfidence = m_predictor.confidence();
    return m_cachedConfidence;
}

std::string LocationSetMonitor::lastServerIp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastServerIp;
}

uint64_t LocationSetMonitor::lastDataTime() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return wallClockFromMonotonic(m_lastDataTime);
}

base::Variant LocationSetMonitor::toVariant() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return state();
}

base::Variant LocationSetMonitor::state() const {
    base::Variant state;
    state["t"] = static_cast<int64_t>(wallClockFromMonotonic(m_lastDistributionUpdate));
    state["cn"] = static_cast<int64_t>(m_connectTimeMean);
    state["cs"] = static_cast<int64_t>(m_connectTimeMeanSquare);
    state["d"] = m_distribution->toVariant();
    state["ip"] = m_lastServerIp;
    return state;
}

void LocationSetMonitor::fromVariant(const base::Variant& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastDistributionUpdate = monotonicFromWallClock(savedNumber(state, "t"));
    m_connectTimeMean = savedNumber(state, "cn");
    m_connectTimeMeanSquare = savedNumber(state, "cs");
    m_distribution->fromVariant(state["d"]);
    if (state.type() == base::Variant::Type::StringMap && state.map().count("c"))
        m_distribution->setEffectiveCount(static_cast<double>(savedNumber(state, "c")),
                                          monotonicFromWallClock(savedNumber(state, "ct")));
    const base::Variant& ip = state["ip"];
    m_lastServerIp = ip.type() == base::Variant::Type::String ? ip.string() : std::string();
    m_lastDataTime = m_lastDistributionUpdate;
}

void LocationSetMonitor::setListener(const std::shared_ptr<Listener>& listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = listener;
}

}  // namespace ase
}  // namespace quorvex
