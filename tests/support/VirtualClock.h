#ifndef QUORVEX_TESTS_VIRTUALCLOCK_H
#define QUORVEX_TESTS_VIRTUALCLOCK_H

#include <atomic>
#include <cstdint>

#include "MicroTime.h"
#include "Time.h"

namespace quorvex {
namespace test {

// Puts the foundation's clocks on virtual time for the lifetime of the
// object: base::Time::monoMS/mono, net::MicroTime::now and base::Time::now
// read these values and move only when the test moves them. One at a time.
class VirtualClock {
public:
    // Far from 0, which the engine reads as "never".
    static constexpr uint64_t START_MONO_MS = 1000000;
    // 2026-06-01T00:00:00Z.
    static constexpr uint64_t START_WALL_MS = 1780272000000;

    explicit VirtualClock(uint64_t monoMs = START_MONO_MS, uint64_t wallMs = START_WALL_MS) {
        mono().store(monoMs);
        offset().store(static_cast<int64_t>(wallMs - monoMs));
        base::Time::setMonoSource(&readMono);
        base::Time::setCurrentTimeCallback(&readWall);
    }
    ~VirtualClock() {
        base::Time::setMonoSource(nullptr);
        base::Time::setCurrentTimeCallback(nullptr);
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    void advance(uint64_t ms) { mono().fetch_add(ms); }
    void advanceTo(uint64_t monoMs) { mono().store(monoMs); }
    // Moves the wall clock alone, as a server-time correction would.
    void setWall(uint64_t wallMs) { offset().store(static_cast<int64_t>(wallMs - mono().load())); }
    uint64_t monoMs() const { return mono().load(); }
    uint64_t wallMs() const { return readWall().ms(); }
    net::MicroTime now() const { return net::MicroTime(static_cast<int64_t>(monoMs() * 1000)); }

private:
    static std::atomic<uint64_t>& mono() {
        static std::atomic<uint64_t> value{START_MONO_MS};
        return value;
    }
    static std::atomic<int64_t>& offset() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static uint64_t readMono() { return mono().load(); }
    static base::Time readWall() {
        return base::Time(mono().load() + static_cast<uint64_t>(offset().load()));
    }
};

}  // namespace test
}  // namespace quorvex

#endif
