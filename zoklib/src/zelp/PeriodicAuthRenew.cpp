#include "PeriodicAuthRenew.h"

#include <algorithm>

#include "AuthRenewRequest.h"
#include "IZelpLib.h"
#include "PeriodicWorker.h"
#include "Time.h"
#include "Zelp.h"

namespace quorvex {

PeriodicAuthRenew::PeriodicAuthRenew(IZelpLib* lib)
    : PeriodicAction("PeriodicAuthRenew", 0, true), m_lib(lib) {
    nextInterval();
}

uint64_t PeriodicAuthRenew::nextInterval() {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    uint64_t interval = kDailySeconds;
    if (data && data->isRegistered()) {
        const uint64_t expiryMs = data->getCTicketExpiration(std::string()) * 1000;
        const uint64_t nowMs = base::Time::now().ms();
        const uint64_t left = expiryMs > nowMs ? (expiryMs - nowMs) / 1000 : 0;
        if (left > kLeadSeconds) {
            interval = left - kLeadSeconds;
        } else if (left > 0) {
            // Still valid but inside the lead: expiries and the clock are
            // whole seconds of the server's, so a fresh short ticket can land
            // here. Renew while it holds, halving what is left, rather than
            // after a back-off that outlasts it.
            interval = std::max<uint64_t>(left / 2, 1);
        } else {
            const uint32_t failed = std::min<uint32_t>(m_failedRuns, 16);
            interval = std::min(kRetrySeconds << failed, kMaxRetrySeconds);
        }
    }
    setInterval(interval);
    return interval;
}

void PeriodicAuthRenew::execute(std::shared_ptr<zelp::Zelp> engine) {
    const std::shared_ptr<config::SystemData> data = m_lib ? m_lib->getSystemData() : nullptr;
    if (!engine || !data || !data->isRegistered()) return;
    std::shared_ptr<zelp::AuthRenewResponse> response;
    if (zelp::AuthRenewRequest::renew(response, *engine, std::string()).ok()) return;
    // A new ticket reschedules through its notice; without one, try again
    // after the back-off.
    ++m_failedRuns;
    nextInterval();
}

void PeriodicAuthRenew::dataChanged(config::SystemData::Parameter parameter) {
    if (parameter != config::SystemData::cTicketExpiration) return;
    m_failedRuns = 0;
    nextInterval();
    if (const std::shared_ptr<util::PeriodicWorker> owner = worker()) owner->wakeup();
}

}  // namespace quorvex
