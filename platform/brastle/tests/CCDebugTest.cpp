#include "CCDebug.h"

#include "DebugCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace brastletest {
namespace {

TEST(CCDebugTest, LevelZeroGoesToTheCommonModuleAndOthersToThePluginModule) {
    DebugCapture capture;
    CCDebug::Print<CWCCDebug>(0, 3, "[%s:%d] common", "f", 1);
    CCDebug* common = CCDebug::PrintModule.load();
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(common->t_IsCommonModule(), 1);
    CCDebug::Print<CWCCDebug>(5, 3, "[%s:%d] trace", "g", 2);
    CCDebug* plugin = CCDebug::PrintModule.load();
    EXPECT_EQ(plugin->t_IsCommonModule(), 0);
    CCDebug::Print<CWCCDebug>(1, 0, "error line\n");
    EXPECT_EQ(CCDebug::PrintModule.load(), plugin);
    CCDebug::Print<CWCCDebug>(0, 0, "again");
    EXPECT_EQ(CCDebug::PrintModule.load(), common);
    EXPECT_EQ(capture.text(), "[f:1] common\n[g:2] trace\nerror line\nagain\n");
}

TEST(CCDebugTest, NothingIsPrintedWithoutAnOutputAndLongLinesAreCut) {
    CCDebug::Print<CWCCDebug>(1, 0, "nowhere");
    DebugCapture capture;
    CCDebug::Print<CWCCDebug>(1, 0, "%s\n", std::string(10000, 'x').c_str());
    EXPECT_EQ(capture.text(), std::string(4096, 'x') + "...\n");
}

TEST(CCDebugTest, TheFrameworkLevelFiltersPluginMessages) {
    DebugCapture capture;
    CWCCDebug::setFrameworkLevel(1);
    CCDebug::Print<CWCCDebug>(5, 3, "trace");
    CCDebug::Print<CWCCDebug>(1, 0, "error");
    CCDebug::Print<CWCCDebug>(0, 0, "common");
    CWCCDebug::setFrameworkLevel(~0UL);
    EXPECT_EQ(capture.text(), "error\ncommon\n");
}

// Each module is made once, however many threads print first.
struct FreshModule : CWCCDebug {};

TEST(CCDebugTest, ThreadsPrintingFirstShareOneModule) {
    DebugCapture capture;
    std::vector<std::thread> threads;
    std::vector<CCDebug*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { CCDebug::Print<FreshModule>(2, 0, "t%zu", i); });
    for (auto& thread : threads) thread.join();
    CCDebug::Print<FreshModule>(2, 0, "last");
    CCDebug* module = CCDebug::PrintModule.load();
    for (int i = 0; i < 4; ++i) {
        CCDebug::Print<FreshModule>(2, 0, "again");
        EXPECT_EQ(CCDebug::PrintModule.load(), module);
    }
    const std::string text = capture.text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

}  // namespace
}  // namespace brastletest
