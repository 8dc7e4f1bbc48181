#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ControlServerPeer.h"
#include "CoreHubTest.h"
#include "PeerProcess.h"
#include "SystemData.h"
#include "TestCertificates.h"
#include "Time.h"
#include "ZokLib.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

// The hub over the real core library, speaking to the control peer over
// TLS with the test CA: transactions the core library runs by itself (the
// trust-store update of its periodic worker) report on "zoka" through the
// root's reporter "background".
class BackgroundReporterTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        ASSERT_TRUE(quorvex::test::startControlServer(server, ca, settings.data, caPath));
        // The device's pre-shared keys, as provisioned by the hub fixture.
        ASSERT_EQ(R"({"ok": true})", server.command(R"({"op": "device", "esn": "SDK-DEVICE-0001", )"
                                                    R"("kpe": "000102030405060708090a0b0c0d0e0f", )"
                                                    R"("kph": "000102030405060708090a0b0c0d0e0f"})"));
        ZokLibConfiguration::zelpCert = caPath;
        ZokLibConfiguration::zelpUrl = "https://127.0.0.1:" + std::to_string(server.port());
    }
    void TearDown() override {
        CoreHubTest::TearDown();
        ZokLibConfiguration::zelpCert.clear();
        ZokLibConfiguration::zelpUrl.clear();
    }
    // A fresh start of the hub, which updates the trust store at once.
    void startHub() {
        CoreHubTest::TearDown();
        seen = 0;
        next = 0;
        CoreHubTest::SetUp();
    }
    // The next report of the reporter on the transaction, within the hang
    // bound; null when none came.
    Variant nextReport(const std::string& transaction) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(quorvex::test::kHangMs);
        for (;;) {
            const std::vector<Response> written = connection->written();
            for (; next < written.size(); ++next)
                if (written[next].object == "zoka" && written[next].name == "background" &&
                    written[next].data["transaction"] == Variant(transaction))
                    return written[next++].data;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !connection->waitForWrites(next + 1, left)) return Variant();
        }
    }

    quorvex::test::TestCa ca;
    quorvex::test::PeerProcess server;
    std::string caPath;
    size_t next = 0;
};

// The peer answers the trust-store update with a server action: the script
// hears it as "background" on "zoka" (at once for an action the engine
// leaves to the script, at the end for one it carries out), then
// "complete".
TEST_F(BackgroundReporterTest, ScriptedActionOfABackgroundTransactionIsReportedOnTheRoot) {
    for (const int actionId : {12, 13}) {
        SCOPED_TRACE(actionId);
        ASSERT_EQ(
            R"({"ok": true, "pending": 1})",
            server.command(R"({"op": "inject", "name": "apptruststore", "fault": {"kind": "servererror", )"
                           R"("actionid": )" +
                           std::to_string(actionId) +
                           R"(, "code": 3001, "usertext": {"bcp47": "de-AT", "text": "Bitte warten"}}})"));
        startHub();
        const Variant action = nextReport("apptruststore");
        EXPECT_EQ(Variant("background"), action["type"]) << action.toString();
        EXPECT_EQ(Variant("handleActionId"), action["origin"]);
        EXPECT_EQ(Variant("ACTION_ID"), action["result"]);
        EXPECT_EQ(Variant(actionId), action["actionID"]);
        EXPECT_EQ(Variant(3001), action["code"]);
        EXPECT_EQ(Variant("Bitte warten"), action["message"]);
        EXPECT_EQ(Variant("de-AT"), action["bcp47"]);
        const Variant complete = nextReport("apptruststore");
        EXPECT_EQ(Variant("complete"), complete["origin"]) << complete.toString();
        EXPECT_EQ(Variant("COMPLETE"), complete["result"]);
    }
    // Both starts' updates took their scripted answers.
    EXPECT_EQ(R"({"removed": 0})", server.command(R"({"op": "cancel", "name": "apptruststore"})"));
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
