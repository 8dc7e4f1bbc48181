#ifndef QUORVEX_ZOKLOG_TESTS_TESTREPORTCLOCK_H
#define QUORVEX_ZOKLOG_TESTS_TESTREPORTCLOCK_H

#include <atomic>
#include <cstdint>

#include "ReportClock.h"

namespace quorvex {
namespace test {

// Stands in for the reporters' monotonic clock for the extent of a scope:
// it stays where the test puts it.
class TestReportClock {
public:
    explicit TestReportClock(uint64_t startMs) {
        now().store(startMs);
        zoklog::ReportClock::setSource([] { return now().load(); });
    }
    ~TestReportClock() { zoklog::ReportClock::setSource(nullptr); }
    TestReportClock(const TestReportClock&) = delete;
    TestReportClock& operator=(const TestReportClock&) = delete;

    void advance(uint64_t ms) { now() += ms; }
    uint64_t ms() const { return now().load(); }

private:
    static std::atomic<uint64_t>& now() {
        static std::atomic<uint64_t> value{0};
        return value;
    }
};

}  // namespace test
}  // namespace quorvex

#endif
