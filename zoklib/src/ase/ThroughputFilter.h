#ifndef QUORVEX_ASE_THROUGHPUTFILTER_H
#define QUORVEX_ASE_THROUGHPUTFILTER_H

#include <cstdint>
#include <optional>

namespace quorvex {
namespace ase {

// A smoothed throughput estimate in bits per second from byte arrivals: an
// exponentially weighted average over fixed intervals with a half-life, which
// can be paused so idle time does not drag it down. Times are microseconds on
// the engine's monotonic clock, all ones meaning infinite. A plain value; no lock.
class ThroughputFilter {
public:
    static constexpr uint64_t INF = ~uint64_t(0);

    // Refuses (empty) an interval below 1 ms, whose rate would divide by a
    // zero millisecond count, and a half-life of 0.
    static std::optional<ThroughputFilter> create(uint64_t halfLife, uint64_t interval,
                                                  uint64_t initialEstimate, bool pauseFreezes);

    // Bytes that arrived at now; an untimed first sample starts timing
    // without counting its bytes.
    void addSample(uint64_t bytes, uint64_t now, bool untimed);
    void pause(uint64_t now);
    // Does not change the filter.
    uint64_t estimate(uint64_t now) const;

private:
    enum State { IDLE = 0, RUNNING = 1, PAUSED = 2 };

    ThroughputFilter(uint64_t halfLife, uint64_t interval, uint64_t initialEstimate, bool pauseFreezes);
    double rate(uint64_t bytes) const;
    double blend(uint64_t bytes) const;
    void addBytes(uint64_t bytes, uint64_t now);
    // Decays value by every whole interval passed since end, moving end to
    // the first interval boundary after now.
    uint64_t decayTo(uint64_t now, uint64_t& end, uint64_t value) const;

    double m_decay;
    uint64_t m_interval;
    uint64_t m_estimate;
    uint64_t m_intervalBytes = 0;
    uint64_t m_intervalEnd = 0;
    State m_state = IDLE;
    uint64_t m_pauseTime = 0;
    bool m_pauseFreezes;
};

}  // namespace ase
}  // namespace quorvex

#endif
