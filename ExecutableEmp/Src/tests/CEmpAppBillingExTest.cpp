#include "CEmpAppBillingEx.h"

#include <gtest/gtest.h>

#include <memory>

#include "BillingTestWorld.h"
#include "CEmpEngineBillingEx.h"
#include "CEmpTaskBillingEx.h"

namespace {

TEST(BillingAppTest, NamesTheModuleAcceptsEveryVersionAndMakesAnEngineWithItsTask) {
    billingtest::startPlatform();
    qox::CEmpAppBillingEx app;
    EXPECT_EQ("BillingEx", app.m_strName);
    EXPECT_EQ("0002", app.m_strId);
    EXPECT_EQ("0.020", app.m_strVersion);
    for (const char* version : {"", "0.020", "99"}) EXPECT_EQ(1, app.CheckVersion(version));
    std::unique_ptr<qox::CEmpEngineBase> engine(app.CreateEmpEngine());
    auto* billing = dynamic_cast<qox::CEmpEngineBillingEx*>(engine.get());
    ASSERT_NE(nullptr, billing);
    ASSERT_NE(nullptr, billing->m_pEmpTaskBillingEx);
    EXPECT_STREQ("CEmpTaskBilling", billing->m_pEmpTaskBillingEx->m_name) << "task names keep 15 characters";
}

}  // namespace
