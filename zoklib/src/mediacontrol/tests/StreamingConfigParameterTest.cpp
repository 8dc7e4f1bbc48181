#include "StreamingConfigParameter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "SystemData.h"
#include "TempDir.h"
#include "ZelpLibStandIn.h"

namespace quorvex {
namespace mediacontrol {
namespace {

const char kProvisioning[] =
    "esn=ESN-STREAMING\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n";

class StreamingConfigParameterTest : public ::testing::Test {
protected:
    void setGroup(const config::SystemData::Group& group) {
        lib.getSystemData()->setSystemFileGroup("streaming", group);
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kProvisioning};
};

TEST_F(StreamingConfigParameterTest, AGroupNeverSetGivesAnEmptyTableAndEveryNameReadsEmpty) {
    StreamingConfigParameter parameters(lib);
    EXPECT_EQ("", parameters.getParameter("minPrebufSize"));
    parameters.setParameter("minPrebufSize", "");
    EXPECT_EQ("", parameters.getParameter("minPrebufSize"));
}

// Each case: the group, then what the table reads after each step.
TEST_F(StreamingConfigParameterTest, GroupsAndSuffixes) {
    struct Step {
        const char* action;  // "load:<suffix>" or "set:<name>=<value>"
        std::vector<std::pair<std::string, std::string>> expected;
    };
    struct Case {
        const char* name;
        config::SystemData::Group group;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"suffix overrides, base comes back",
         {{"a", "1"}, {"a3D", "2"}},
         {{"", {{"a", "1"}, {"a3D", "2"}}},
          {"load:3D", {{"a", "2"}, {"a3D", "2"}}},
          {"load:", {{"a", "1"}, {"a3D", "2"}}}}},
        {"names are case-sensitive",
         {{"minPrebufSize", "4004"}, {"minprebufsize", "1"}},
         {{"", {{"minPrebufSize", "4004"}, {"minprebufsize", "1"}, {"MINPREBUFSIZE", ""}}}}},
        {"a key equal to the suffix lands under the empty name",
         {{"3D", "x"}},
         {{"load:3D", {{"", "x"}, {"3D", "x"}}}}},
        {"only keys ending in the suffix apply",
         {{"b33D", "7"}, {"bD3", "8"}},
         {{"load:3D", {{"b3", "7"}, {"bD3", "8"}, {"b", ""}}}}},
        {"the group overwrites a value the player set",
         {{"totalBufferSize", "200"}},
         {{"set:totalBufferSize=100", {{"totalBufferSize", "100"}}},
          {"load:", {{"totalBufferSize", "200"}}}}},
        {"a value the group does not name stays",
         {{"other", "1"}},
         {{"set:totalBufferSize=100", {{"totalBufferSize", "100"}}},
          {"load:", {{"totalBufferSize", "100"}, {"other", "1"}}},
          {"load:3D", {{"totalBufferSize", "100"}, {"other", "1"}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setGroup(c.group);
        StreamingConfigParameter parameters(lib);
        for (const Step& step : c.steps) {
            const std::string action = step.action;
            SCOPED_TRACE(action);
            if (action.rfind("load:", 0) == 0) {
                parameters.loadGroup(action.substr(5));
            } else if (action.rfind("set:", 0) == 0) {
                const size_t equals = action.find('=');
                parameters.setParameter(action.substr(4, equals - 4), action.substr(equals + 1));
            }
            for (const auto& pair : step.expected)
                EXPECT_EQ(pair.second, parameters.getParameter(pair.first)) << pair.first;
        }
    }
}

TEST_F(StreamingConfigParameterTest, TheTableIsACopyOfTheGroup) {
    setGroup({{"a", "1"}});
    StreamingConfigParameter parameters(lib);
    setGroup({{"a", "2"}});
    EXPECT_EQ("1", parameters.getParameter("a"));
    parameters.setParameter("a", "3");
    EXPECT_EQ("2", lib.getSystemData()->getSystemFileGroup("streaming")["a"]);
}

// The engine's threads read while the player writes.
TEST_F(StreamingConfigParameterTest, ReadsWhileThePlayerWrites) {
    setGroup({{"a", "1"}, {"a3D", "2"}});
    StreamingConfigParameter parameters(lib);
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            parameters.setParameter("n" + std::to_string(i % 10), std::to_string(i));
            parameters.loadGroup(i % 2 ? "3D" : "");
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string value = parameters.getParameter("a");
        ASSERT_TRUE(value == "1" || value == "2") << value;
        parameters.getParameter("n" + std::to_string(i % 10));
    }
    writer.join();
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
