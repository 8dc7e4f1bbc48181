#include "ReportClock.h"

#include <atomic>

#include "Time.h"

namespace quorvex {
namespace zoklog {

namespace {
std::atomic<ReportClock::Source> installed{nullptr};
}

uint64_t ReportClock::monoMs() {
    const Source source = installed.load();
    return source ? source() : base::Time::monoMS();
}

void ReportClock::setSource(Source source) {
    installed.store(source);
}

}  // namespace zoklog
}  // namespace quorvex
