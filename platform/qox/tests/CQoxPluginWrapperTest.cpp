#include "CQoxPluginWrapper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "CClientAppFactory.h"

namespace qox {
namespace {

TEST(CQoxPluginWrapperTest, TheInProcessTimePlugInAnswersEpochSecondsAfterAnI) {
    CQoxPluginWrapper time(CClientAppFactory::QOX_CLIENT_TYPE);
    ASSERT_EQ(1, time.Open("Time", "0.000", "Time"));
    const long long now = static_cast<long long>(std::time(nullptr));
    const std::string epoch = time.Execute("GetEpochTime", "", "", "", "");
    ASSERT_EQ('I', epoch[0]) << epoch;
    EXPECT_NEAR(now, std::atoll(epoch.c_str() + 1), 2);
    EXPECT_NEAR(now, std::atoll(time.Execute("GetCurrentTime", "", "", "", "").c_str()), 2);
    EXPECT_EQ(-1, time.Execute("GetTimeZone", {}));
    time.Close();
}

}  // namespace
}  // namespace qox
