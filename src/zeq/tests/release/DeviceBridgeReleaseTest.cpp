// Built as a release build: the device object's SDK report, which the
// script and the UI engine's console show, says that this is a production
// build and not a debug one.
#include <gtest/gtest.h>

#include "DeviceBridge.h"
#include "Variant.h"

namespace quorvex {
namespace zeq {
namespace {

TEST(DeviceBridgeRelease, TheSdkReportSaysProductionAndNotDebug) {
    DeviceBridge device;
    const base::Variant report = device.sdkVersion();
    EXPECT_EQ(base::Variant(true), report["production"]);
    EXPECT_EQ(base::Variant(false), report["debug"]);
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
