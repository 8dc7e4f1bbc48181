// A release build refuses the switches that would let a console or the
// script debugger turn off the network's security checks, and script lines
// typed on its console.
#include <gtest/gtest.h>

#include "DebugFlags.h"
#include "VelmarConsole.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(DebugFlagsProductionTest, SwitchesThatWeakenTheNetworkAreRefused) {
    EXPECT_FALSE(DebugFlags::testSwitchesAllowed());
    for (const char* name : {"testNetworkSecure", "testDiskCache"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(-1, DebugFlags::set(name, base::Variant(true)));
        EXPECT_EQ(-1, DebugFlags::set(name, base::Variant()));
    }
    EXPECT_FALSE(DebugFlags::testNetworkSecure.load());
    EXPECT_FALSE(DebugFlags::testDiskCache.load());
    // The other test switches stay available.
    EXPECT_EQ(1, DebugFlags::set("testAnimationNoIdle", base::Variant(true)));
    EXPECT_EQ(0, DebugFlags::set("testAnimationNoIdle", base::Variant(false)));
}

TEST(DebugFlagsProductionTest, TheConsoleRunsNoScriptLines) {
    EXPECT_FALSE(VelmarConsole::scriptLinesAccepted());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
