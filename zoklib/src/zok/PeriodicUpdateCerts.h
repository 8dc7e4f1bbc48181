#ifndef QUORVEX_ZOK_PERIODICUPDATECERTS_H
#define QUORVEX_ZOK_PERIODICUPDATECERTS_H

#include <atomic>
#include <memory>

#include "PeriodicAction.h"

namespace quorvex {

class ZokLib;

// Fetches the application trust store for the first valid account, first
// 3 seconds after it is added to the worker, then every 4 hours, and hands
// each outcome to the library, which wakes its waiters.
class PeriodicUpdateCerts : public util::PeriodicAction {
public:
    static constexpr uint64_t kFirstIntervalSeconds = 3;
    static constexpr uint64_t kRepeatIntervalSeconds = 14400;

    explicit PeriodicUpdateCerts(ZokLib* library);

    void execute(std::shared_ptr<zelp::Zelp> engine) override;
    // False until a run has completed, and again while a later one runs.
    bool finished() const { return m_finished.load(); }

private:
    ZokLib* const m_library;
    std::atomic<bool> m_finished{false};
};

}  // namespace quorvex

#endif
