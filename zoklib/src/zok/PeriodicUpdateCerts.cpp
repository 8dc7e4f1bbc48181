#include "PeriodicUpdateCerts.h"

#include "AppTrustStoreRequest.h"
#include "DeviceAccounts.h"
#include "Zelp.h"
#include "ZokLib.h"

namespace quorvex {

PeriodicUpdateCerts::PeriodicUpdateCerts(ZokLib* library)
    : PeriodicAction("PeriodicUpdateCerts", kFirstIntervalSeconds, true), m_library(library) {}

void PeriodicUpdateCerts::execute(std::shared_ptr<zelp::Zelp> engine) {
    m_finished = false;
    const std::shared_ptr<config::DeviceAccounts> accounts = m_library->getDeviceAccounts();
    const std::string account = accounts ? accounts->findValidAccount(true) : std::string();
    ZVErr result(ZVErr_Uninitialized);
    if (engine) {
        std::shared_ptr<zelp::AppTrustStoreResponse> response;
        result = zelp::AppTrustStoreRequest::send(response, *engine, account);
    }
    setInterval(kRepeatIntervalSeconds);
    // Finished before the result is out: a request its waiters make once
    // woken starts a run of its own instead of waiting on this one.
    m_finished = true;
    m_library->setTrustStoreResult(result);
}

}  // namespace quorvex
