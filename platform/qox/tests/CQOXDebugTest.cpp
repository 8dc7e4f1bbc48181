#include "CQOXDebug.h"

#include <gtest/gtest.h>

#include "CapturedOutput.h"

namespace qox {
namespace {

TEST(CQOXDebugTest, BothFormsWriteOneLineWithModuleAndLevel) {
    quorvex::test::CapturedOutput captured(STDERR_FILENO);
    CQOXDebug::PrintLog(2, "QOX", "named %d", 7);
    CQOXDebug::PrintLog(2u, 3u, "[%s(%d)] numbered", "Execute", 12);
    CQOXDebug::PrintLog(2u, 0u, "ends in its own line break\n");
    CQOXDebug::PrintLog(4, nullptr, "no module");
    EXPECT_EQ(
        "[QOX:2] named 7\n"
        "[2:3] [Execute(12)] numbered\n"
        "[2:0] ends in its own line break\n"
        "[:4] no module\n",
        captured.text());
}

TEST(CQOXDebugTest, ALongLineIsCutNotOverrun) {
    quorvex::test::CapturedOutput captured(STDERR_FILENO);
    CQOXDebug::PrintLog(2u, 1u, "%s", std::string(20000, 'x').c_str());
    const std::string text = captured.text();
    EXPECT_LT(text.size(), 8200u);
    EXPECT_EQ(0u, text.find("[2:1] xxx"));
    EXPECT_EQ('\n', text.back());
}

}  // namespace
}  // namespace qox
