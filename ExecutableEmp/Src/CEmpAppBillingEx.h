#ifndef PAYDOCK_CEMPAPPBILLINGEX_H
#define PAYDOCK_CEMPAPPBILLINGEX_H

#include <string>

#include "CEmpAppBase.h"

namespace qox {

// The billing application: "BillingEx", "0002", version "0.020".
class CEmpAppBillingEx : public CEmpAppBase {
public:
    CEmpAppBillingEx();
    // A new engine, or none (logged).
    CEmpEngineBase* CreateEmpEngine() override;
    // Every version is accepted.
    int CheckVersion(std::string strVersion) override;
};

}  // namespace qox

#endif
