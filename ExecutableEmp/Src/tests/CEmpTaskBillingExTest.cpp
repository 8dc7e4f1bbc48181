#include "CEmpTaskBillingEx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BillingEvents.h"
#include "BillingTestWorld.h"
#include "CBillingTxnPP.h"
#include "CEmpEngineBillingEx.h"

namespace {

using namespace billingtest;
using Event = AppEvents::Event;

// A body text as a REST thread hands it over: a new array the task frees.
char* bodyArray(const char* text) {
    if (!text) return nullptr;
    char* copy = new char[std::strlen(text) + 1];
    std::strcpy(copy, text);
    return copy;
}

// A billing task of its own with a framework engine that records events.
class BillingTaskTest : public GatewaySuite {
protected:
    void SetUp() override {
        GatewaySuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        events.attach(engine);
        ASSERT_EQ(1, billing.Create("CEmpTaskBillingEx", 1000, 8192));
        billingCreated = true;
    }
    void TearDown() override {
        if (billingCreated) {
            PTEvent exit{};
            exit.handler = &billing;
            exit.type = PCTask::EVENT_EXIT;
            PCTask::Send(&exit, false, false);
            billing.Destroy();
        }
        GatewaySuite::TearDown();
    }
    // Posts a transaction result as a REST thread would.
    void postResult(unsigned long type, qox::CEmpEngineBase* to, int answerEvent, long status,
                    const char* body) {
        PTEvent event{};
        event.handler = &billing;
        event.type = type;
        event.param1 = reinterpret_cast<unsigned long>(to);
        event.param2 = answerEvent;
        event.param3 = status;
        event.param4 = reinterpret_cast<long>(bodyArray(body));
        ASSERT_EQ(1, PCTask::Send(&event, false, false));
    }

    qox::CEmpEngineBase engine;
    AppEvents events;
    qox::CEmpTaskBillingEx billing;
    bool billingCreated = false;
};

TEST_F(BillingTaskTest, TheServerTypeChoosesGatewayAndTokenPair) {
    const struct {
        const char* type;
        bool sandbox;
        std::string url;
        const char* key;
    } cases[] = {
        {"PAYPAL_DEV", true, kGatewayUrl, kAppKey},
        {"PAYPAL_DEV:EU", true, kGatewayUrl, kAppKey},
        {"PAYPAL_PRD", false, kGatewayUrl, "P2KEY"},
        {"PAYPAL_PRD:", false, kGatewayUrl, "P2KEY"},
        {"PAYPAL_PRD:EU", false, std::string(kGatewayUrl) + "/second", "P1KEY"},
        {"", false, kGatewayUrl, "P2KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(billing.CreateTxn("app.1", c.type));
        onTask(billing, [&] {
            qox::CBillingTxn* txn = billing.m_cTxn;
            ASSERT_NE(nullptr, txn);
            EXPECT_EQ(c.sandbox, dynamic_cast<qox::CBillingTxnPPDev*>(txn) != nullptr);
            EXPECT_EQ(!c.sandbox, txn->m_bProduction);
            EXPECT_EQ(c.url, txn->m_strServerURL);
            EXPECT_EQ(c.key, txn->m_cEnc.m_strAppKey);
            EXPECT_EQ("app.1", txn->m_strAppID);
            EXPECT_EQ("0.020", txn->m_strCVUI);
            EXPECT_EQ("0.020", txn->m_strCVTXN);
        });
    }
    billing.SetUIVersion("0.031");
    ASSERT_TRUE(billing.CreateTxn("app.2", "PAYPAL_DEV"));
    onTask(billing, [&] { EXPECT_EQ("0.031", billing.m_cTxn->m_strCVUI); });
}

TEST_F(BillingTaskTest, SessionValuesAreJoinedOnlyWithATransaction) {
    billing.SetSessionData("a", "b", "c", "d", "e");
    EXPECT_EQ("", billing.GetSessionData());
    EXPECT_EQ(1, billing.DestroyTxn("x", "y"));
    ASSERT_TRUE(billing.CreateTxn("app.1", "PAYPAL_DEV"));
    billing.SetSessionData("a", "b", "c", "d", "e");
    EXPECT_EQ("a?b?c?d?e", billing.GetSessionData());
    billing.SetDeviceInfo("DUID1", "en", "US", "AT", "G", "U");
    onTask(billing, [&] {
        EXPECT_EQ("AT", billing.m_cTxn->m_strAToken);
        EXPECT_EQ("DUID1|en|US|G|U", billing.m_cTxn->m_strDUID + "|" + billing.m_cTxn->m_strLang + "|" +
                                         billing.m_cTxn->m_strCountryCode + "|" + billing.m_cTxn->m_strGUID +
                                         "|" + billing.m_cTxn->m_strUID);
    });
    EXPECT_TRUE(world->requests().empty()) << "a given token asks the gateway nothing";
}

TEST_F(BillingTaskTest, ResultsBecomeAnswerEventsByTypeAndStatus) {
    const std::string authBody = R"({"Status":"100000","Result":"OK","SessionID":"S","SessionData":"D",
        "RemainTime":"60","ExpiredTime":"E","Type":"Multi"})";
    // A one-time answer keeps the transaction's PIN and starts no session.
    const std::string oneTimeBody = R"({"Status":"100000","Result":"OK","Type":"Onetime"})";
    const struct {
        const char* name;
        unsigned long type;
        int answer;
        long status;
        const char* body;
        bool multi;
        std::vector<int> types;  // of the events sent, in order
        const char* status_text;
        const char* result_text;
    } cases[] = {
        {"authorisation with a session and a PIN",
         qox::EVENT_TXN_BILLING_GETAUTH,
         0x20015,
         200,
         authBody.c_str(),
         true,
         {0x20005, 0x20004, 0x20015},
         "100000",
         "OK"},
        {"one-time authorisation",
         qox::EVENT_TXN_BILLING_GETAUTH,
         0x20015,
         200,
         authBody.c_str(),
         false,
         {0x20004, 0x20015},
         "100000",
         "OK"},
        {"transfer failure",
         qox::EVENT_TXN_BILLING_PURCHASE,
         0x20017,
         161012,
         "161012",
         false,
         {0x20017},
         "161012",
         "161012"},
        {"TLS failure",
         qox::EVENT_TXN_BILLING_CANCELBA,
         0x20019,
         161000,
         "contact text",
         false,
         {0x20019},
         "161000",
         "contact text"},
        {"no body",
         qox::EVENT_TXN_BILLING_AGREEMENT,
         0x20013,
         200,
         nullptr,
         false,
         {0x20013},
         "160003",
         "Try again later.(160003)"},
        {"not JSON",
         qox::EVENT_TXN_BILLING_PURCHASE,
         0x20017,
         200,
         "<html>",
         false,
         {0x20017},
         "160003",
         "Try again later.(160003)"},
        {"gateway error status",
         qox::EVENT_TXN_BILLING_PURCHASE,
         0x20017,
         500,
         "{}",
         false,
         {0x20017},
         "160003",
         "Try again later.(160003)"},
        {"purchase",
         qox::EVENT_TXN_BILLING_PURCHASE,
         0x20017,
         200,
         R"({"Status":"100000","Result":"OK","InvoiceID":"A1"})",
         false,
         {0x20017},
         "100000",
         "OK&A1"},
    };
    ASSERT_TRUE(billing.CreateTxn("app.1", "PAYPAL_DEV"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        onTask(billing, [&] {
            billing.m_bSessionFlag = c.multi;
            billing.m_cTxn->m_strPin = "1234";
        });
        postResult(c.type, &engine, c.answer, c.status, c.body);
        ASSERT_TRUE(events.wait(c.types.size()));
        onTask(billing, [&] { EXPECT_EQ(0, billing.m_bSessionFlag) << "cleared after every answer"; });
        const std::vector<Event> seen = events.events();
        ASSERT_EQ(c.types.size(), seen.size());
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(c.types[i], seen[i].type) << seen[i];
        EXPECT_EQ((Event{c.answer, c.status_text, c.result_text}), seen.back());
        if (c.types.front() == 0x20005) {
            EXPECT_EQ((Event{0x20005, "1234", "B_Pin"}), seen[0]);
        } else if (c.types.size() > 1) {
            EXPECT_EQ("B_Session", seen[0].b);
        }
    }
    // A result for no engine reaches nobody (and its body is still freed).
    events.clear();
    postResult(qox::EVENT_TXN_BILLING_PURCHASE, nullptr, 0x20017, 200, "{}");
    onTask(billing, [] {});
    EXPECT_TRUE(events.events().empty());
}

TEST_F(BillingTaskTest, SessionCallsOfTheFrameworkDoNotRaceResultsOnTheTaskThread) {
    ASSERT_TRUE(billing.CreateTxn("app.1", "PAYPAL_DEV"));
    const char* body =
        R"({"Status":"100000","Result":"OK","SessionID":"S","SessionData":"D","Type":"Multi"})";
    const int rounds = 50;
    for (int i = 0; i < rounds; ++i) {
        postResult(qox::EVENT_TXN_BILLING_GETAUTH, &engine, 0x20015, 200, body);
        billing.SetSessionData("a", "b", "c", "d", "e");
        const std::string joined = billing.GetSessionData();
        EXPECT_TRUE(joined == "a?b?c?d?e" || joined.rfind("S?D?", 0) == 0) << joined;
    }
    ASSERT_TRUE(events.wait(2 * rounds));
}

TEST_F(BillingTaskTest, RequestsWithoutATransactionAreAnsweredTryAgain) {
    for (const auto& request : {std::make_pair(qox::EVENT_APP_BILLING_REQ_AGREEMENT, 0x20013),
                                std::make_pair(qox::EVENT_APP_BILLING_REQ_GETAUTH, 0x20015),
                                std::make_pair(qox::EVENT_APP_BILLING_REQ_PURCHASE, 0x20017),
                                std::make_pair(qox::EVENT_APP_BILLING_REQ_CANCELBA, 0x20019)}) {
        events.clear();
        void* record = nullptr;
        if (request.first == qox::EVENT_APP_BILLING_REQ_AGREEMENT) record = new std::string("en");
        if (request.first == qox::EVENT_APP_BILLING_REQ_PURCHASE) record = new CBillingItem();
        if (request.first == qox::EVENT_APP_BILLING_REQ_GETAUTH ||
            request.first == qox::EVENT_APP_BILLING_REQ_CANCELBA)
            record = new CBillingUser();
        ASSERT_EQ(1, billing.PostRequest(request.first, &engine, request.second, record));
        ASSERT_TRUE(events.wait(1));
        EXPECT_EQ((Event{request.second, "160003", "Try again later.(160003)"}), events.events()[0]);
    }
}

// The engine with its own task, against the gateway.
class BillingEngineTest : public GatewaySuite {
protected:
    void SetUp() override {
        GatewaySuite::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        engine.reset(new qox::CEmpEngineBillingEx());
        ASSERT_NE(nullptr, engine->m_pEmpTaskBillingEx);
        events.attach(*engine);
    }
    int execute(const std::string& command, const std::string& p1 = "", const std::string& p2 = "",
                const std::string& p3 = "", const std::string& p4 = "") {
        std::string result;
        return engine->Execute(result, command, p1, p2, p3, p4);
    }
    void initialize(const std::string& token = "AT") {
        std::string result;
        ASSERT_TRUE(engine->ExecuteWithParamList(
            result, "Initialize", {"app.1", "PAYPAL_DEV", "DUID12345678", "en", "US", token, "G", "U"}));
        EXPECT_EQ("1", result);
    }
    Json::Value delayed(double seconds) {
        Json::Value answer;
        answer["status"] = 200;
        answer["delay"] = seconds;
        answer["json"]["Status"] = "100000";
        answer["json"]["Result"] = "OK";
        answer["json"]["InvoiceID"] = "A1";
        answer["json"]["ConfigData"] = "Agreement text";
        Json::Value answers;
        answers.append(answer);
        return answers;
    }

    AppEvents events;
    std::unique_ptr<qox::CEmpEngineBillingEx> engine;
};

TEST_F(BillingEngineTest, AnEmptyAccessTokenAsksTheGatewayForOne) {
    initialize("");
    std::string token;
    ASSERT_TRUE(waitForToken(*engine->m_pEmpTaskBillingEx, token));
    EXPECT_EQ("BT-0001", token);
    const Json::Value requests = world->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/GetBToken", requests[0]["path"].asString());
    const std::string secData = requests[0]["SecData"].asString();
    EXPECT_NE(std::string::npos, secData.find("&US&DUID12345678")) << secData;
}

TEST_F(BillingEngineTest, ARequestWhileOneRunsIsAnsweredTryAgainAtOnce) {
    initialize();
    ASSERT_TRUE(world->script("/GetConf/BAText", delayed(1.0)));
    EXPECT_EQ(1, execute("GetAgreement", "en"));
    ASSERT_TRUE(world
                    ->command([] {
                        Json::Value c;
                        c["op"] = "wait";
                        c["count"] = 1;
                        c["timeout"] = 10;
                        return c;
                    }())["count"]
                    .asInt() >= 1);
    EXPECT_EQ(1, execute("GetAgreement", "en"));
    ASSERT_TRUE(events.wait(2));
    const std::vector<Event> seen = events.events();
    EXPECT_EQ((Event{0x20013, "160003", "Try again later.(160003)"}), seen[0]);
    EXPECT_EQ((Event{0x20013, "100000", "Agreement text"}), seen[1]);
    // Answered means over: the next request runs.
    EXPECT_EQ(1, execute("GetAgreement", "en"));
    ASSERT_TRUE(events.wait(3));
    EXPECT_EQ("100000", events.events()[2].a);
}

TEST_F(BillingEngineTest, InitializeDuringAPurchaseWaitsForItAndTheAnswerStillComes) {
    initialize();
    ASSERT_TRUE(world->script("/MakePurchase/Multi", delayed(0.5)));
    EXPECT_EQ(1, execute("Purchase", "Multi", R"({"OrderID":"O1"})", "note"));
    initialize();
    ASSERT_TRUE(events.wait(1));
    EXPECT_EQ(0x20017, events.events()[0].type);
    execute("Complete", "a", "b");
    EXPECT_EQ("/MakePurchase/Multi", world->requests()[0]["path"].asString());
}

TEST_F(BillingEngineTest, TheMultiFlagIsExactlyMulti) {
    initialize();
    for (const auto& kind :
         {std::make_pair("Multi", "/MakePurchase/Multi"), std::make_pair("multi", "/MakePurchase/Onetime"),
          std::make_pair("", "/MakePurchase/Onetime")}) {
        SCOPED_TRACE(kind.first);
        events.clear();
        world->clear();
        EXPECT_EQ(1, execute("Purchase", kind.first, "", "note"));
        ASSERT_TRUE(events.wait(1));
        EXPECT_EQ((Event{0x20017, "100000", "OK&A1"}), events.events()[0]);
        EXPECT_EQ(kind.second, world->requests()[0]["path"].asString());
    }
}

TEST_F(BillingEngineTest, AnEngineDeletedWhileARequestRunsWaitsForIt) {
    initialize();
    ASSERT_TRUE(world->script("/MakePurchase/Onetime", delayed(0.3)));
    EXPECT_EQ(1, execute("Purchase", "", "", ""));
    engine.reset();
    EXPECT_EQ(1u, world->requests().size());
    EXPECT_TRUE(events.events().empty()) << "no answer reaches a deleted engine";
}

// The command table without a gateway or transaction.
TEST(BillingCommandTest, CommandsAnswerAsTheirTableSays) {
    startPlatform();
    qox::CEmpEngineBillingEx engine;
    AppEvents events;
    events.attach(engine);
    const struct {
        const char* command;
        const char* p1;
        int ret;
        const char* result;
        int event;  // the try-again answer that follows, or 0
    } cases[] = {
        {"CheckVersion", "9.9", 1, "0.020", 0},        {"", "", 0, "ERROR", 0},
        {"NoSuchCommand", "", 0, "kept", 0},           {"Complete", "a", 1, "SUCCESS", 0},
        {"GetSessionData", "", 0, "ERROR", 0},         {"CheckAuth", "", 1, "SUCCESS", 0},
        {"GetAgreement", "en", 1, "SUCCESS", 0x20013}, {"GetAuth", "Multi", 1, "SUCCESS", 0x20015},
        {"Purchase", "Multi", 1, "SUCCESS", 0x20017},  {"CancelBA", "", 1, "SUCCESS", 0x20019},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        events.clear();
        std::string result = "kept";
        EXPECT_EQ(c.ret, engine.Execute(result, c.command, c.p1, "", "", ""));
        EXPECT_EQ(c.result, result);
        if (c.event) {
            ASSERT_TRUE(events.wait(1));
            EXPECT_EQ((Event{c.event, "160003", "Try again later.(160003)"}), events.events()[0]);
        }
    }
    const struct {
        const char* command;
        const char* prefilled;
        bool ret;
        const char* result;
    } listCases[] = {
        {"SetSession", "", true, "1"},
        {"SetSession", "kept", true, "kept"},
        {"NoSuchCommand", "kept", false, "ERROR"},
        {"", "", false, "ERROR"},
    };
    for (const auto& c : listCases) {
        SCOPED_TRACE(c.command);
        std::string result = c.prefilled;
        EXPECT_EQ(c.ret,
                  engine.ExecuteWithParamList(result, c.command, {"a", "b", "c", "d", "e", "", "", ""}));
        EXPECT_EQ(c.result, result);
    }
}

}  // namespace
