#include "CQoxBilling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    long caller;
    int event;
    std::string a, b;
};
std::vector<Seen> g_seen;

// Takes every event but 7.
bool takeAllBut7(long caller, int event, const char* a, const char* b) {
    g_seen.push_back({caller, event, a, b});
    return event != 7;
}

TEST(CQoxBillingTest, OnlyTheAwaitedEventTheCallbackTakesReleasesTheCaller) {
    g_seen.clear();
    qox::CQoxBilling client;
    EXPECT_EQ(1, client.OnEvent(5, "a", "b")) << "no callback: ignored";
    client.SetCallback(takeAllBut7);
    client.SetCallerStatus(42, 7);
    EXPECT_EQ(1, client.OnEvent(5, "x", "y"));
    EXPECT_EQ(42, client.GetCaller()) << "taken but not awaited";
    EXPECT_EQ(1, client.OnEvent(7, "", ""));
    EXPECT_EQ(42, client.GetCaller()) << "awaited but refused";
    client.SetCallerStatus(43, 5);
    EXPECT_EQ(1, client.OnEvent(5, "p", "q"));
    EXPECT_EQ(0, client.GetCaller());
    EXPECT_EQ(1, client.OnEvent(5, "r", "s"));
    ASSERT_EQ(4u, g_seen.size());
    EXPECT_EQ(42, g_seen[0].caller);
    EXPECT_EQ("x", g_seen[0].a);
    EXPECT_EQ("y", g_seen[0].b);
    EXPECT_EQ(43, g_seen[2].caller);
    EXPECT_EQ(0, g_seen[3].caller);
}

TEST(CQoxBillingTest, CommandsReachThePlugInUnchanged) {
    qox::CQoxBilling time;
    ASSERT_EQ(1, time.Open("Time", "0.000", "Time"));
    EXPECT_EQ('I', time.Execute("GetEpochTime", "", "", "", "")[0]);
    EXPECT_EQ("", time.Execute("NoSuchCommand", "", "", "", "", "", "", "", "", "", ""));
    time.Close();
}

}  // namespace
