#ifndef QUORVEX_ZELP_PERIODICAUTHRENEW_H
#define QUORVEX_ZELP_PERIODICAUTHRENEW_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "PeriodicAction.h"
#include "SystemData.h"

namespace quorvex {

class IZelpLib;

// Keeps the current device account's client ticket fresh: renews the
// account's authentication 10 s before the ticket expires, and once a day
// while the device is not registered. A ticket that expires within those
// 10 s is renewed after half of the whole seconds it has left (at least one),
// while it still holds; an expired one is renewed soon, at growing intervals
// while renewals fail (one minute, doubling up to an hour), not a day later.
// A new ticket expiry (system-data notice cTicketExpiration) reschedules it
// at once.
// Runs on the periodic worker's thread with the worker's engine.
class PeriodicAuthRenew : public util::PeriodicAction, public config::SystemDataListener {
public:
    static constexpr uint64_t kDailySeconds = 86400;
    static constexpr uint64_t kLeadSeconds = 10;
    static constexpr uint64_t kRetrySeconds = 60;
    static constexpr uint64_t kMaxRetrySeconds = 3600;

    explicit PeriodicAuthRenew(IZelpLib* lib);

    // Computes the interval from the current ticket, stores it and answers it.
    uint64_t nextInterval();

    void execute(std::shared_ptr<zelp::Zelp> engine) override;
    void dataChanged(config::SystemData::Parameter parameter) override;

private:
    IZelpLib* const m_lib;
    // Renewals that failed since the last new ticket.
    std::atomic<uint32_t> m_failedRuns{0};
};

}  // namespace quorvex

#endif
