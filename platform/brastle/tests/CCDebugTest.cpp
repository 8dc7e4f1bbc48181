#include "CCDebug.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace brastletest {
namespace {

// Captures what the debug modules print while it lives.
class DebugCapture {
public:
    DebugCapture() : m_file(std::tmpfile()) { CCDebug::DebugIO.store(m_file); }
    ~DebugCapture() {
        CCDebug::DebugIO.store(nullptr);
        std::fclose(m_file);
    }
    std::string text() {
        std::fflush(m_file);
        std::string out;
        std::rewind(m_file);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, got);
        return out;
    }

private:
    FILE* m_file;
};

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
