#include "CEmpAppBillingEx.h"

#include <new>

#include "BillingLog.h"
#include "CEmpEngineBillingEx.h"
#include "CEmpTaskBillingEx.h"

namespace qox {

CEmpAppBillingEx::CEmpAppBillingEx() {
    m_strName = "BillingEx";
    m_strId = "0002";
    m_strVersion = BILLING_MODULE_VERSION;
}

CEmpEngineBase* CEmpAppBillingEx::CreateEmpEngine() {
    CEmpEngineBase* engine = new (std::nothrow) CEmpEngineBillingEx();
    if (!engine) BILLING_ERR("the billing engine cannot be made");
    return engine;
}

int CEmpAppBillingEx::CheckVersion(std::string) {
    return 1;
}

}  // namespace qox
