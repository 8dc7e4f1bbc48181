#ifndef QUORVEX_ZOK_PERIODICRESEEDSSLENTROPY_H
#define QUORVEX_ZOK_PERIODICRESEEDSSLENTROPY_H

#include <memory>

#include "PeriodicAction.h"

namespace quorvex {

class ZokLib;

// Every hour, has the device system mix fresh bytes of its random source
// into the TLS library's generator.
class PeriodicReseedSslEntropy : public util::PeriodicAction {
public:
    static constexpr uint64_t kIntervalSeconds = 3600;

    explicit PeriodicReseedSslEntropy(ZokLib* library)
        : PeriodicAction("PeriodicReseedSslEntropy", kIntervalSeconds, true), m_library(library) {}

    void execute(std::shared_ptr<zelp::Zelp> engine) override;

private:
    ZokLib* const m_library;
};

}  // namespace quorvex

#endif
