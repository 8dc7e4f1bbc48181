#include "ThroughputDistribution.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "WallClockTime.h"

namespace quorvex {
namespace ase {
namespace {

// The bandwidth before any is computed, and while no cluster is held (the
// rule of thumb's factor n^-0.2 has no value for n = 0).
constexpr double INITIAL_BANDWIDTH = 1000.0;
constexpr double MINIMUM_BANDWIDTH = 100.0;
constexpr double DEFAULT_SCALE = 1000000.0;

// Toward zero into int32, saturating; NaN gives 0.
int32_t trunc32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// x - mean in 32-bit arithmetic, as the throughputs are 32-bit values.
double difference(int32_t x, int32_t mean) {
    return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(x) - static_cast<uint32_t>(mean)));
}

double kernel(double u) {
    return (u > -1.0 && u < 1.0) ? 0.75 * (1.0 - u * u) : 0.0;
}

double kernelIntegral(double u) {
    if (u <= -1.0) return 0.0;
    if (u >= 1.0) return 1.0;
    return (2.0 + u * (3.0 - u * u)) * 0.25;
}

bool finite(double value) {
    return std::isfinite(value);
}

// An integer member as its low 32 bits, a double truncated; 0 otherwise.
int64_t integerOf(const base::Variant& value) {
    if (value.type() == base::Variant::Type::Integer) return value.integer();
    if (value.type() == base::Variant::Type::Double && finite(value.real())) {
        const double real = value.real();
        if (real >= 9.2e18 || real <= -9.2e18) return 0;
        return static_cast<int64_t>(real);
    }
    return 0;
}

// The JSON text of a document writes an integral double without a point,
// so a saved 1500.0 comes back as the integer 1500: both kinds are numbers.
double doubleOf(const base::Variant& value) {
    if (value.type() == base::Variant::Type::Integer) return static_cast<double>(value.integer());
    if (value.type() != base::Variant::Type::Double || !finite(value.real())) return 0.0;
    return value.real();
}

}  // namespace

bool ThroughputDistribution::CostLess::operator()(const Cluster* a, const Cluster* b) const {
    return a->cost < b->cost;
}

ThroughputDistribution::ThroughputDistribution(int maxClusters, int halfLifeSamples, int warmupSamples,
                                               int countHalfLifeMs)
    : m_maxClusters(std::max(maxClusters, 1)),
      m_newSampleShare(1.0 - std::exp(-std::log(2.0) / std::max(halfLifeSamples, 1))),
      m_sampleDecay(1.0 - m_newSampleShare),
      m_warmupSamples(std::max(warmupSamples, 0)),
      m_countDecayRate(std::log(2.0) / std::max(countHalfLifeMs, 1)),
      m_bandwidth(INITIAL_BANDWIDTH) {}

ThroughputDistribution::~ThroughputDistribution() = default;

void ThroughputDistribution::clear() {
    m_costOrder.clear();
    m_clusters.clear();
}

double ThroughputDistribution::density(int kbps) const {
    double sum = 0;
    for (const auto& entry : m_clusters) {
        const Cluster& c = *entry.second;
        sum += c.count * c.weight * kernel(difference(kbps, c.mean) / m_bandwidth) / m_bandwidth;
    }
    return sum;
}

double ThroughputDistribution::cdf(int kbps) const {
    double sum = 0;
    for (const auto& entry : m_clusters) {
        const Cluster& c = *entry.second;
        sum += c.count * c.weight * kernelIntegral(difference(kbps, c.mean) / m_bandwidth);
    }
    return sum;
}

double ThroughputDistribution::effectiveCount(const net::MicroTime& at) const {
    if (at.isInfinite()) return m_lastUpdate.isInfinite() ? m_effectiveCount : 0.0;
    uint64_t elapsedMs = 0;
    if (!m_lastUpdate.isInfinite() && at >= m_lastUpdate)
        elapsedMs = static_cast<uint64_t>((at - m_lastUpdate).microseconds()) / 1000;
    return m_effectiveCount * std::exp(-m_countDecayRate * static_cast<double>(elapsedMs));
}

int ThroughputDistribution::quantile(double p) const {
    if (m_clusters.empty()) return 0;
    int32_t lo = trunc32(m_clusters.begin()->second->mean - m_bandwidth);
    int32_t hi = trunc32(m_clusters.rbegin()->second->mean + m_bandwidth);
    int32_t mid;
    for (;;) {
        mid = static_cast<int32_t>((static_cast<int64_t>(lo) + hi) / 2);
        if (static_cast<int64_t>(hi) - lo <= 50) break;
        if (p < cdf(mid))
            hi = mid;
        else
            lo = mid;
    }
    return std::max(mid, 0);
}

std::vector<int> ThroughputDistribution::modeCandidates() const {
    std::vector<int> candidates;
    if (m_clusters.empty()) return candidates;
    struct Event {
        int32_t position;
        int delta;
        const Cluster* cluster;
    };
    std::vector<Event> events;
    events.reserve(m_clusters.size() * 2);
    for (const auto& entry : m_clusters) {
        const Cluster* c = entry.second.get();
        events.push_back({trunc32(c->mean - m_bandwidth), 1, c});
        events.push_back({trunc32(c->mean + m_bandwidth), -1, c});
    }
    // Ascending position; entering before leaving at one position.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.delta > b.delta;
    });
    int active = 1;
    double mass = events[0].cluster->count * events[0].cluster->weight;
    double moment = events[0].cluster->mean * mass;
    int32_t previous = events[0].position;
    for (size_t i = 1; i < events.size(); ++i) {
        const Event& e = events[i];
        if (active > 0 && mass > 0) {
            const int32_t t = trunc32(moment / mass);
            if (previous < t && t < e.position) candidates.push_back(t);
        }
        const double change = e.delta * e.cluster->count * e.cluster->weight;
        active += e.delta;
        mass += change;
        moment += e.cluster->mean * change;
        previous = e.position;
    }
    return candidates;
}

int ThroughputDistribution::highestMode(int cap) const {
    int best = 0;
    double bestDensity = 0;
    for (int candidate : modeCandidates()) {
        if (cap > 0 && candidate >= cap) continue;
        const double d = density(candidate);
        if (d > bestDensity) {
            best = candidate;
            bestDensity = d;
        }
    }
    return best;
}

std::pair<int, int> ThroughputDistribution::range() const {
    if (m_clusters.empty()) return {0, 0};
    return {trunc32(m_clusters.begin()->second->mean - m_bandwidth),
            trunc32(m_clusters.rbegin()->second->mean + m_bandwidth)};
}

void ThroughputDistribution::addSample(int kbps, const net::MicroTime& now) {
    const double x = kbps;
    const double s = m_newSampleShare;
    const double d = m_sampleDecay;
    if (m_sampleCount < m_warmupSamples) {
        const double n = m_sampleCount;
        m_meanKbps = (x + n * m_meanKbps) / (n + 1);
        m_meanSquare = (x * x + n * m_meanSquare) / (n + 1);
        ++m_sampleCount;
    } else {
        m_meanKbps = s * x + d * m_meanKbps;
        m_meanSquare = s * x * x + d * m_meanSquare;
    }
    m_effectiveCount = effectiveCount(now) + 1.0;
    m_lastUpdate = now;
    updateBandwidth();

    const bool warm = m_sampleCount >= m_warmupSamples;
    double w;
    if (warm)
        w = s / d;
    else if (m_sampleCount == 1)
        w = 1.0;
    else
        w = 1.0 / (m_sampleCount - 1);

    auto found = m_clusters.find(kbps);
    if (found != m_clusters.end()) {
        Cluster& c = *found->second;
        c.weight = (w + c.count * c.weight) / (c.count + 1.0);
        c.count += 1;
        leaveCostOrder(c);
        placeInCostOrder(found);
    } else {
        std::unique_ptr<Cluster> fresh(new Cluster{kbps, 1, w, 0.0, false, m_costOrder.end()});
        auto inserted = m_clusters.emplace(kbps, std::move(fresh)).first;
        placeInCostOrder(inserted);
        if (inserted != m_clusters.begin()) {
            auto before = std::prev(inserted);
            leaveCostOrder(*before->second);
            placeInCostOrder(before);
        }
    }
    reduce();

    // Once warm, every older sample loses the factor d per new sample, so the
    // masses keep adding up to 1 (also with a warm-up of fewer than two
    // samples, which never reaches a count of 2).
    double factor = 1.0;
    if (warm)
        factor = d;
    else if (m_sampleCount >= 2)
        factor = (m_sampleCount - 1.0) / m_sampleCount;
    if (factor == 1.0) return;
    for (auto it = m_clusters.begin(); it != m_clusters.end();) {
        it->second->weight *= factor;
        if (it->second->weight == 0.0) {
            auto next = std::next(it);
            removeCluster(it);
            it = next;
        } else {
            ++it;
        }
    }
}

void ThroughputDistribution::updateBandwidth() {
    if (m_clusters.empty()) {
        m_bandwidth = INITIAL_BANDWIDTH;
        return;
    }
    const double v = m_meanSquare - m_meanKbps * m_meanKbps;
    if (!(v >= 0)) {
        m_bandwidth = MINIMUM_BANDWIDTH;
        return;
    }
    const double h = 1.06 * std::sqrt(v) * std::pow(static_cast<double>(m_clusters.size()), -0.2);
    m_bandwidth = (h < MINIMUM_BANDWIDTH || !finite(h)) ? MINIMUM_BANDWIDTH : h;
}

int32_t ThroughputDistribution::mergedMean(const Cluster& a, const Cluster& b) const {
    if (a.mean == b.mean) return a.mean;
    const double massA = a.count * a.weight;
    const double massB = b.count * b.weight;
    const int32_t q = trunc32(difference(b.mean, a.mean) / m_bandwidth);
    if (q <= 3) return trunc32((b.mean * massB + a.mean * massA) / (massA + massB));
    return massA <= massB ? b.mean : a.mean;
}

void ThroughputDistribution::computeCost(Cluster& a, const Cluster& b) const {
    const int64_t w = trunc32(m_bandwidth);
    const int64_t m = mergedMean(a, b);
    const double massA = a.count * a.weight;
    const double massB = b.count * b.weight;
    const int64_t aLo = a.mean - w, aHi = a.mean + w;
    const int64_t bLo = b.mean - w, bHi = b.mean + w;
    const int64_t mLo = m - w, mHi = m + w;
    int64_t edges[6] = {aLo, aHi, bLo, bHi, mLo, mHi};
    std::sort(edges, edges + 6);
    double cost = 0;
    for (int i = 0; i + 1 < 6; ++i) {
        const int64_t lo = edges[i], hi = edges[i + 1];
        if (lo >= hi) continue;
        const double delta = (lo >= aLo && lo < aHi ? massA : 0.0) + (lo >= bLo && lo < bHi ? massB : 0.0) -
                             (lo >= mLo && lo < mHi ? massA + massB : 0.0);
        cost += delta * delta * static_cast<double>(hi - lo);
    }
    a.cost = cost;
}

void ThroughputDistribution::leaveCostOrder(Cluster& cluster) {
    if (!cluster.inCostOrder) return;
    m_costOrder.erase(cluster.costPosition);
    cluster.inCostOrder = false;
}

void ThroughputDistribution::placeInCostOrder(MeanOrder::iterator position) {
    Cluster& cluster = *position->second;
    leaveCostOrder(cluster);
    auto next = std::next(position);
    if (next == m_clusters.end()) return;
    computeCost(cluster, *next->second);
    cluster.costPosition = m_costOrder.insert(&cluster);
    cluster.inCostOrder = true;
}

void ThroughputDistribution::removeCluster(MeanOrder::iterator position) {
    leaveCostOrder(*position->second);
    const bool hadPredecessor = position != m_clusters.begin();
    auto before = hadPredecessor ? std::prev(position) : m_clusters.end();
    m_clusters.erase(position);
    // The predecessor's successor changed: the last cluster never stands in
    // the cost order, and a cost must refer to an existing neighbour.
    if (hadPredecessor) placeInCostOrder(before);
}

void ThroughputDistribution::reduce() {
    while (static_cast<int64_t>(m_clusters.size()) > m_maxClusters) {
        if (m_costOrder.empty()) {
            rebuildCostOrder();
            if (m_costOrder.empty()) return;
        }
        Cluster* cheapest = *m_costOrder.begin();
        auto aPos = m_clusters.find(cheapest->mean);
        if (aPos == m_clusters.end() || aPos->second.get() != cheapest ||
            std::next(aPos) == m_clusters.end()) {
            rebuildCostOrder();
            continue;
        }
        auto bPos = std::next(aPos);
        Cluster& a = *aPos->second;
        Cluster& b = *bPos->second;
        leaveCostOrder(a);
        leaveCostOrder(b);
        const int32_t m = mergedMean(a, b);
        const double weight =
            (a.count * a.weight + b.count * b.weight) / (static_cast<double>(a.count) + b.count);
        const int32_t count = static_cast<int32_t>(
            std::min<int64_t>(static_cast<int64_t>(a.count) + b.count, std::numeric_limits<int32_t>::max()));
        MeanOrder::iterator survivor;
        if (m < b.mean) {
            std::unique_ptr<Cluster> kept = std::move(aPos->second);
            m_clusters.erase(aPos);
            m_clusters.erase(bPos);
            kept->mean = m;
            kept->weight = weight;
            kept->count = count;
            survivor = m_clusters.emplace(m, std::move(kept)).first;
        } else {
            b.mean = m;
            b.weight = weight;
            b.count = count;
            m_clusters.erase(aPos);
            survivor = bPos;
        }
        placeInCostOrder(survivor);
    }
}

void ThroughputDistribution::rebuildCostOrder() {
    m_costOrder.clear();
    for (auto it = m_clusters.begin(); it != m_clusters.end(); ++it) {
        Cluster& c = *it->second;
        c.inCostOrder = false;
        if (std::next(it) == m_clusters.end()) break;
        c.costPosition = m_costOrder.insert(&c);
        c.inCostOrder = true;
    }
}

base::Variant ThroughputDistribution::toVariant() const {
    double wMin = 0, wMax = 0;
    bool first = true;
    for (const auto& entry : m_clusters) {
        const double w = entry.second->weight;
        if (first || w < wMin) wMin = w;
        if (first || w > wMax) wMax = w;
        first = false;
    }
    int32_t scale = wMax > 1.0 ? trunc32(2147483647.0 / wMax) : 2147483647;
    if (trunc32(scale * wMin) > 1000) scale = trunc32(1000.0 / wMin);

    base::Variant saved;
    saved["c"] = static_cast<int64_t>(m_sampleCount);
    saved["a"] = m_meanKbps;
    saved["b"] = m_bandwidth;
    saved["as"] = m_meanSquare;
    base::Variant list;
    for (const auto& entry : m_clusters) {
        const Cluster& c = *entry.second;
        const int32_t scaled = trunc32(c.weight * scale);
        if (scaled < 1) continue;
        base::Variant::Array cluster{base::Variant(static_cast<int64_t>(c.mean)),
                                     base::Variant(static_cast<int64_t>(c.count)),
                                     base::Variant(static_cast<int64_t>(scaled))};
        list[list.size()] = base::Variant(std::move(cluster));
    }
    saved["cl"] = list;
    saved["m"] = static_cast<int64_t>(scale);
    saved["ec"] = m_effectiveCount;
    saved["ect"] = static_cast<int64_t>(wallClockFromMonotonic(m_lastUpdate));
    return saved;
}

void ThroughputDistribution::fromVariant(const base::Variant& saved) {
    clear();
    const bool isMap = saved.type() == base::Variant::Type::StringMap;
    // A restored count outside the warm-up would divide by zero (-1) or
    // stall the moments; it is at most the warm-up length.
    const base::Variant& savedCount = saved["c"];
    const int64_t count = savedCount.type() == base::Variant::Type::Integer
                              ? static_cast<int32_t>(static_cast<uint32_t>(savedCount.integer()))
                              : 0;
    m_sampleCount = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(count, 0), m_warmupSamples));
    m_meanKbps = doubleOf(saved["a"]);
    m_meanSquare = doubleOf(saved["as"]);
    m_effectiveCount = 0;
    m_lastUpdate = net::MicroTime::ZERO;
    if (isMap && saved.map().count("ec")) {
        const double restored = doubleOf(saved["ec"]);
        m_effectiveCount = restored > 0 ? restored : 0.0;
        const int64_t wall = integerOf(saved["ect"]);
        m_lastUpdate = wall > 0 ? monotonicFromWallClock(static_cast<uint64_t>(wall)) : net::MicroTime::ZERO;
    }
    double scale = DEFAULT_SCALE;
    const base::Variant& savedScale = saved["m"];
    if (savedScale.type() == base::Variant::Type::Double) {
        scale = savedScale.real();
    } else if (!savedScale.isNull()) {
        const base::Variant converted = savedScale.convert(base::Variant::Type::Double);
        if (converted.type() == base::Variant::Type::Double) scale = converted.real();
    }
    if (!(scale > 0) || !finite(scale)) scale = DEFAULT_SCALE;

    const base::Variant& list = saved["cl"];
    if (list.type() == base::Variant::Type::Array) {
        for (const base::Variant& entry : list.array()) {
            if (entry.type() != base::Variant::Type::Array) continue;
            const auto low32 = [&entry](size_t i) -> int64_t {
                const base::Variant& v = entry[i];
                return v.type() == base::Variant::Type::Integer ? v.integer() : 0;
            };
            const int32_t mean = static_cast<int32_t>(static_cast<uint32_t>(low32(0)));
            const int32_t clusterCount = static_cast<int32_t>(static_cast<uint32_t>(low32(1)));
            const double weight = static_cast<double>(low32(2)) / scale;
            if (clusterCount <= 0 || !(weight > 0) || !finite(weight)) continue;
            if (m_clusters.count(mean)) continue;
            m_clusters.emplace(
                mean, std::unique_ptr<Cluster>(new Cluster{mean, clusterCount, weight, 0.0, false, {}}));
        }
    }
    updateBandwidth();
    if (m_clusters.size() >= 2)
        for (auto it = m_clusters.begin(); std::next(it) != m_clusters.end(); ++it) placeInCostOrder(it);
    reduce();
}

void ThroughputDistribution::setEffectiveCount(double count, const net::MicroTime& at) {
    m_effectiveCount = (count > 0 && finite(count)) ? count : 0.0;
    m_lastUpdate = at;
}

std::vector<ThroughputDistribution::ClusterValue> ThroughputDistribution::clusters() const {
    std::vector<ClusterValue> values;
    for (const auto& entry : m_clusters)
        values.push_back({entry.second->mean, entry.second->count, entry.second->weight});
    return values;
}

}  // namespace ase
}  // namespace quorvex
