#include <gtest/gtest.h>

#include <string>

#include "PCAlarm.h"
#include "PCMath.h"
#include "PCRealDebug.h"
#include "PCSyncDet.h"
#include "PCTaskList.h"
#include "QZRMain.h"

namespace {

TEST(QZRInitialize, StartsAndStopsTheServicesInTurn) {
    ASSERT_TRUE(QZR_Initialize());
    EXPECT_NE(PCAlarm::m_pAlarmManager, nullptr);
    EXPECT_TRUE(PCTaskList::FlagInitialize());
    EXPECT_TRUE(PCSyncDet::FlagCreate());
    EXPECT_TRUE(PCRealDebug::IsInitialized());
    EXPECT_NE(PCMath::m_pRandProtect, nullptr);
    EXPECT_EQ(PCTaskList::Find("PCAlarmManager"), 1);

    // A second start finds the alarm service running: it says so and goes on.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(QZR_Initialize());
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Assertion failed: QZR/Src/Main (88) - bRet\n"), std::string::npos) << printed;

    QZR_Finalize();
    EXPECT_EQ(PCAlarm::m_pAlarmManager, nullptr);
    EXPECT_EQ(PCTaskList::m_pTaskList, nullptr);
    EXPECT_FALSE(PCSyncDet::FlagCreate());
    EXPECT_FALSE(PCRealDebug::IsInitialized());
    EXPECT_EQ(PCMath::m_pRandProtect, nullptr);

    // Stopping what is stopped reports the missing alarm service.
    testing::internal::CaptureStdout();
    QZR_Finalize();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Assertion failed: QZR/Src/Main (105) - bRet\n"),
              std::string::npos);
    ASSERT_TRUE(QZR_Initialize());
    QZR_Finalize();
}

}  // namespace
