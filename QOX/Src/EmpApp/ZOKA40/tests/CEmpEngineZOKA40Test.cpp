#include "CEmpEngineZOKA40.h"

#include <gtest/gtest.h>

#include "CEmpAppZOKA40.h"
#include "QOXZOKA40.h"

namespace qox {
namespace {

// The launch payload of param7 folded into param6: values travel
// percent-encoded, with the dial field's "%3d" and "%26", always under the
// field's name. A launch with both data fields carries the two; any other
// payload (a content launch among them) carries every field it has.
TEST(CEmpEngineZOKA40Test, LaunchPayloadRewritesParam6) {
    const struct {
        const char* param6;
        const char* param7;
        const char* expected;
    } cases[] = {
        {"q", "x&data1=AB&data2=CD&y", "dial=data1%3dAB%26data2%3dCD&q"},
        {"q", "a=1&b=2&c", "dial=a%3d1%26b%3d2%26c&q"},
        {"q", "has contentid here", "dial=has%20contentid%20here&q"},
        {"q", "contentid=80012345&data1=AB", "dial=contentid%3d80012345%26data1%3dAB&q"},
        {"q", "data2=CD&contentid=1", "dial=data2%3dCD%26contentid%3d1&q"},
        {"q", "data1=AB&data2=CD&contentid=5", "dial=data1%3dAB%26data2%3dCD%26contentid%3d5&q"},
        {"q", "data1=AB", "dial=data1%3dAB&q"},
        {"q", "x&data1=&data2=Z", "dial=data1%3d%26data2%3dZ&q"},
        {"q", "data1=a b%2B#&data2=c=d", "dial=data1%3da%20b%252B%23%26data2%3dc%3dd&q"},
        {"same", "same", "dial=&same"},
        {"q", "", "dial=&q"},
    };
    CEmpEngineZOKA40 engine;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param7);
        EXPECT_EQ(c.expected, engine.rewriteLaunchParam6(c.param6, c.param7));
    }
}

TEST(CEmpEngineZOKA40Test, ReplacePayloadReplacesEveryOccurrence) {
    CEmpEngineZOKA40 engine;
    EXPECT_EQ("a%3db%3dc", engine.ReplacePayload("a=b=c", "=", "%3d"));
    EXPECT_EQ("abc", engine.ReplacePayload("abc", "x", "y"));
    // A replacement that holds what it replaces would never end: refused.
    EXPECT_EQ("a=b", engine.ReplacePayload("a=b", "=", "=="));
    EXPECT_EQ("a=b", engine.ReplacePayload("a=b", "", "x"));
}

TEST(CEmpEngineZOKA40Test, CommandsOutsideTheTableAreNotAnswered) {
    CEmpEngineZOKA40 engine;
    std::string result = "untouched";
    EXPECT_EQ(0, engine.Execute(result, "startzoka40", "", "", "", ""));
    EXPECT_EQ(0, engine.Execute(result, "", "", "", "", ""));
    EXPECT_EQ("untouched", result);
    EXPECT_FALSE(engine.ExecuteWithParamList(result, "", ParamList()));
    EXPECT_FALSE(engine.ExecuteWithParamList(result, "quit", ParamList()));
    EXPECT_EQ("untouched", result);
    EXPECT_EQ(1, engine.Execute(result, "signURL", "", "", "", ""));
    EXPECT_EQ("-1", result);
    result = "untouched";
    EXPECT_EQ(1, engine.Execute(result, "chkHotelTV", "", "", "", ""));
    EXPECT_EQ("untouched", result);
}

TEST(CEmpEngineZOKA40Test, StringToIntReadsALeadingNumber) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{" 29460", 29460}, {"1", 1}, {"-7x", -7}, {"x7", 0}, {"", 0}, {"+3", 3}};
    for (const auto& c : cases) EXPECT_EQ(c.value, QOXZOKA40::stringToInt(c.text)) << c.text;
}

TEST(CEmpEngineZOKA40Test, ApplicationObjectNamesTheModule) {
    CEmpAppZOKA40 app;
    EXPECT_EQ("ZOKA40", app.m_strName);
    EXPECT_EQ("0001", app.m_strId);
    EXPECT_EQ("1.061", app.m_strVersion);
    EXPECT_EQ(1, app.CheckVersion(""));
}

}  // namespace
}  // namespace qox
