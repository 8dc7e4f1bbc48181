#include "TimeValue.h"

namespace quorvex {
namespace ase {

namespace {
typedef unsigned __int128 u128;
constexpr uint64_t ALL_ONES = ~uint64_t(0);

uint64_t saturate(u128 value) {
    return value > ALL_ONES ? ALL_ONES : static_cast<uint64_t>(value);
}

// The least common multiple of two non-zero timescales, one dividing the
// other first, as the engine reaches it.
u128 commonTimescale(uint64_t a, uint64_t b) {
    if (a % b == 0) return a;
    if (b % a == 0) return b;
    return u128(a / gcd(a, b)) * b;
}

// Both values in one timescale: their least common multiple when it and the
// converted ticks fit, else the larger timescale with the other rounded down.
void align(const TimeValue& a, const TimeValue& b, uint64_t& ticksA, uint64_t& ticksB, uint64_t& timescale) {
    const u128 common = commonTimescale(a.timescale(), b.timescale());
    if (common <= ALL_ONES) {
        const u128 convertedA = u128(a.ticks()) * (common / a.timescale());
        const u128 convertedB = u128(b.ticks()) * (common / b.timescale());
        if (convertedA <= ALL_ONES && convertedB <= ALL_ONES) {
            ticksA = static_cast<uint64_t>(convertedA);
            ticksB = static_cast<uint64_t>(convertedB);
            timescale = static_cast<uint64_t>(common);
            return;
        }
    }
    timescale = a.timescale() > b.timescale() ? a.timescale() : b.timescale();
    ticksA = saturate(u128(a.ticks()) * timescale / a.timescale());
    ticksB = saturate(u128(b.ticks()) * timescale / b.timescale());
}
}  // namespace

const TimeValue TimeValue::INVALID(ALL_ONES, 1);
const TimeValue TimeValue::ZERO(0, 1);

uint64_t gcd(uint64_t a, uint64_t b) {
    while (b) {
        const uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

bool TimeValue::operator==(const TimeValue& other) const {
    if (!isValid()) return !other.isValid();
    if (!other.isValid()) return false;
    if (m_timescale == other.m_timescale) return m_ticks == other.m_ticks;
    return u128(m_ticks) * other.m_timescale == u128(other.m_ticks) * m_timescale;
}

bool TimeValue::operator<(const TimeValue& other) const {
    if (!isValid()) return false;
    if (!other.isValid()) return true;
    if (m_timescale == other.m_timescale) return m_ticks < other.m_ticks;
    return u128(m_ticks) * other.m_timescale < u128(other.m_ticks) * m_timescale;
}

TimeValue& TimeValue::operator+=(const TimeValue& other) {
    if (!isValid() || !other.isValid() || !m_timescale || !other.m_timescale) return *this = INVALID;
    if (m_timescale == other.m_timescale) {
        m_ticks += other.m_ticks;
        return *this;
    }
    uint64_t mine = 0, theirs = 0;
    align(*this, other, mine, theirs, m_timescale);
    m_ticks = mine + theirs;
    return *this;
}

TimeValue& TimeValue::operator-=(const TimeValue& other) {
    if (!other.isValid()) return *this = ZERO;
    if (!isValid()) return *this;
    if (!m_timescale || !other.m_timescale) return *this = INVALID;
    if (m_timescale == other.m_timescale) {
        m_ticks -= other.m_ticks;
        return *this;
    }
    uint64_t mine = 0, theirs = 0;
    align(*this, other, mine, theirs, m_timescale);
    m_ticks = mine - theirs;
    return *this;
}

TimeValue TimeValue::toTimescale(uint64_t timescale) const {
    if (!isValid() || !timescale || !m_timescale) return INVALID;
    // (ticks x (L / a)) / (L / t) is ticks x t / a, rounded down; a result
    // past 64 bits would read as invalid, so it stops just below.
    const u128 value = u128(m_ticks) * timescale / m_timescale;
    return TimeValue(value >= ALL_ONES ? ALL_ONES - 1 : static_cast<uint64_t>(value), timescale);
}

void TimeValue::setTimescale(uint64_t timescale) {
    if (timescale == m_timescale) return;
    if (isValid() && m_timescale) {
        const u128 value = u128(m_ticks) * timescale / m_timescale;
        m_ticks = value >= ALL_ONES ? ALL_ONES - 1 : static_cast<uint64_t>(value);
    }
    m_timescale = timescale;
}

uint64_t TimeValue::ratio(const TimeValue& other) const {
    if (!isValid()) return other.isValid() ? ALL_ONES : 1;
    if (!other.isValid()) return 0;
    const uint64_t g = gcd(m_timescale, other.m_timescale);
    if (!g || !other.m_ticks) return ALL_ONES;
    const u128 divisor = u128(other.m_ticks) * (m_timescale / g);
    if (!divisor) return ALL_ONES;
    return saturate(u128(m_ticks) * (other.m_timescale / g) / divisor);
}

float TimeValue::seconds() const {
    return static_cast<float>(m_ticks) / static_cast<float>(m_timescale);
}

uint64_t TimeValue::ms() const {
    if (!isValid() || !m_timescale) return ALL_ONES;
    return saturate(u128(m_ticks) * 1000 / m_timescale);
}

uint64_t scaleByTime(uint64_t count, const TimeValue& time) {
    if (!time.isValid() || !time.timescale()) return ALL_ONES;
    return saturate(u128(count) * time.ticks() / time.timescale());
}

uint64_t divideByTime(uint64_t count, const TimeValue& time) {
    if (!time.isValid()) return 0;
    if (!time.ticks()) return ALL_ONES;
    return saturate(u128(count) * time.timescale() / time.ticks());
}

}  // namespace ase
}  // namespace quorvex
