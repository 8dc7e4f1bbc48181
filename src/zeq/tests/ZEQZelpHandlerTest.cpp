#include "ZEQZelpHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IZelp.h"
#include "ZVErrorCode.h"
#include "ZelpError.h"
#include "ZeqTestSupport.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using test::HubFixture;
using test::RecordingConnection;

// The handler never looks at the engine it is given.
class UnusedEngine : public zelp::IZelp {
public:
    void abort() override {}
    ZVErr execute(zelp::ZelpRequest&, zelp::ZelpResponse&, int) override { return ZVErr_NotImplemented; }
    bool wait(uint64_t) override { return false; }
    IZelpLib* getLibrary() const override { return nullptr; }
};

// The root's reporter "background" over a started hub, and the reports the
// script receives as compact texts.
class ZEQZelpHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.start());
        reporter = fixture.hub->root()->reporter();
        ASSERT_NE(nullptr, reporter);
        connection = fixture.connect("ui", {"zoka"});
        connection->waitForWrites(2);
        synced = connection->writeCount();
    }
    std::vector<std::string> reports() {
        std::vector<std::string> lines;
        const std::vector<Response> written = connection->written();
        for (size_t i = synced; i < written.size(); ++i) {
            EXPECT_EQ("zoka", written[i].object);
            EXPECT_EQ("background", written[i].name);
            Variant data = written[i].data;
            EXPECT_EQ("background", data["type"].string());
            data.remove("type");
            lines.push_back(data.toString());
        }
        synced = written.size();
        return lines;
    }
    bool action(int32_t actionId, uint32_t attempts, uint32_t maxRetries = 3, int32_t code = 1) {
        return reporter->handleActionId(engine, actionId, code, 2, "msg", "en", maxRetries, attempts);
    }

    HubFixture fixture;
    UnusedEngine engine;
    std::shared_ptr<ZEQZelpHandler> reporter;
    std::shared_ptr<RecordingConnection> connection;
    size_t synced = 0;
};

std::string actionReport(const char* origin, int actionId, const std::string& code = "1") {
    return std::string(R"({"actionID":)") + std::to_string(actionId) + R"(,"actionId":)" +
           std::to_string(actionId) + R"(,"bcp47":"en","code":)" + code + R"(,"message":"msg","origin":")" +
           origin + R"(","reasonCode":2,"result":"ACTION_ID","transaction":"t"})";
}

const char* const kComplete = R"({"origin":"complete","result":"COMPLETE","transaction":"t"})";

TEST_F(ZEQZelpHandlerTest, ActionIdsAttemptsAndRetryControlGiveTheirAnswersAndReports) {
    struct Step {
        int32_t actionId;
        uint32_t attempts;
        bool answer;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int32_t stopActionId;
        std::vector<std::string> atOnce;  // after the steps
        std::vector<std::string> atStop;
    } cases[] = {
        {"no action", {}, 0, {}, {kComplete}},
        {"retried silently",
         {{2, 0, true}, {5, 1, true}, {6, 2, true}, {7, 0, true}, {10, 2, true}},
         0,
         {},
         {kComplete}},
        {"retries used up", {{2, 3, false}}, 2, {actionReport("handleActionId", 2)}, {kComplete}},
        {"not retried", {{3, 0, false}}, 3, {actionReport("handleActionId", 3)}, {kComplete}},
        {"held to stop", {{4, 0, true}}, 4, {}, {actionReport("handleActionId", 4), kComplete}},
        {"later held replaces",
         {{4, 0, true}, {13, 0, true}},
         13,
         {},
         {actionReport("handleActionId", 13), kComplete}},
        {"held then sent",
         {{8, 0, true}, {9, 0, false}},
         9,
         {actionReport("handleActionId", 9)},
         {kComplete}},
        {"held, stop without action", {{8, 0, true}}, 0, {}, {kComplete}},
        {"reported at stop", {}, 11, {}, {actionReport("stopTransaction", 11), kComplete}},
    };
    for (const Case& c : cases) {
        reporter->startTransaction(engine, "t");
        for (const Step& step : c.steps)
            EXPECT_EQ(step.answer, action(step.actionId, step.attempts)) << c.what;
        EXPECT_EQ(c.atOnce, reports()) << c.what;
        reporter->stopTransaction(c.stopActionId, 1, 2, "msg", "en");
        EXPECT_EQ(c.atStop, reports()) << c.what;
    }
}

TEST_F(ZEQZelpHandlerTest, CodesAreReportedUnsignedAndAStartForgetsTheLastTransaction) {
    reporter->startTransaction(engine, "first");
    EXPECT_TRUE(action(4, 0));
    reporter->startTransaction(engine, "t");
    EXPECT_FALSE(action(1, 0, 3, -1));
    EXPECT_EQ(std::vector<std::string>({actionReport("handleActionId", 1, "4294967295")}), reports());
    reporter->stopTransaction(1, -1, 2, "msg", "en");
    EXPECT_EQ(std::vector<std::string>({kComplete}), reports());
}

TEST_F(ZEQZelpHandlerTest, NetworkErrorsCarryTheStackAndTheFailedRequestsEndpoint) {
    reporter->startTransaction(engine, "t");
    ZVErr plain(ZVErr_NetworkError);
    reporter->reportNetworkingError(plain);
    ZVErr failed(ZVErr_NetworkError);
    failed.pushError(new zelp::ZelpError("t", "https://127.0.0.1:1/zelp", "req"));
    reporter->reportNetworkingError(failed);
    const std::vector<std::string> lines = reports();
    ASSERT_EQ(2u, lines.size());
    const std::string head = R"({"origin":"reportNetworkingError","result":"NETWORK_ERROR","stack":)";
    EXPECT_EQ(head + plain.toVariant().toString() + R"(,"transaction":"t"})", lines[0]);
    EXPECT_EQ(R"({"endpoint":"https://127.0.0.1:1/zelp",)" + head.substr(1) + failed.toVariant().toString() +
                  R"(,"transaction":"t"})",
              lines[1]);
    // A network error is no action report: the end still reports the action.
    reporter->stopTransaction(5, 1, 2, "msg", "en");
    EXPECT_EQ(std::vector<std::string>({actionReport("stopTransaction", 5), kComplete}), reports());
}

TEST_F(ZEQZelpHandlerTest, WithoutItsObjectTheHandlerStillAnswersButReportsNothing) {
    auto orphan = std::make_shared<ZEQZelpHandler>(nullptr, std::weak_ptr<ZvObject>(), "orphan");
    orphan->startTransaction(engine, "t");
    EXPECT_TRUE(orphan->handleActionId(engine, 2, 0, 0, "", "", 3, 0));
    EXPECT_FALSE(orphan->handleActionId(engine, 2, 0, 0, "", "", 3, 3));
    EXPECT_TRUE(orphan->handleActionId(engine, 8, 0, 0, "", "", 3, 0));
    orphan->reportNetworkingError(ZVErr(ZVErr_NetworkError));
    orphan->stopTransaction(8, 0, 0, "", "");
    EXPECT_TRUE(reports().empty());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
