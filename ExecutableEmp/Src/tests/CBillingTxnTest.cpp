#include "CBillingTxn.h"

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <sys/resource.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <chrono>
#include <cstring>

#include <memory>
#include <thread>

#include "BillingEvents.h"
#include "BillingRest.h"
#include "BillingTestWorld.h"
#include "CBillingTxnThread.h"
#include "CQoxPluginWrapper.h"
#include "ProcessRunner.h"
#include "QoxSimulator.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace {

using namespace billingtest;
using qox::CBillingTxnThread;

const std::string kContact = "Please contact the Kaltrix customer service center.(161000)";

TEST(RestPartsTest, HeaderLinesWithoutAColonGoAndTheRestAreTrimmed) {
    const std::string header = "Accept:a\r\nno colon here\r\n\t Content-Type:b \v\r\nX:\n\n";
    const std::vector<std::string> expected = {"Accept:a", " Content-Type:b ", "X:", "Expect:"};
    EXPECT_EQ(expected, CBillingTxnThread::HeaderLines(header));
    const std::vector<std::string> standard = {"Accept:application/json, text/javascript, */*; q=0.01",
                                               "Content-Type:application/json",
                                               "User-Agent:Apache-HttpClient/4.1.1(java1.5)", "Expect:"};
    EXPECT_EQ(standard, CBillingTxnThread::HeaderLines(qox::CBillingTxn::STANDARD_HEADER));
}

TEST(RestPartsTest, TransferFailuresMapToTheirStatusAndText) {
    const struct {
        CURLcode code;
        int status;
        std::string text;
    } cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 161011, "161011"},     {CURLE_OPERATION_TIMEDOUT, 161012, "161012"},
        {CURLE_COULDNT_CONNECT, 161013, "161013"},          {CURLE_SSL_CONNECT_ERROR, 161000, kContact},
        {CURLE_PEER_FAILED_VERIFICATION, 161000, kContact}, {CURLE_WRITE_ERROR, 161000, kContact},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.status, CBillingTxnThread::FailureStatus(c.code));
        EXPECT_EQ(c.text, CBillingTxnThread::FailureText(c.status));
    }
}

TEST(RestPartsTest, TrimAndNumberHelpers) {
    std::string text = "\r\n  value \t\r\n";
    EXPECT_EQ("value", qox::str_trim(text, "\r\n\t "));
    EXPECT_EQ("\r\n  value", text) << "the caller's text loses its trailing characters";
    std::string blank = "\r\n";
    EXPECT_EQ("", qox::str_trim(blank, "\r\n"));
    EXPECT_EQ("-42", qox::convertInt(-42));
}

TEST(RestPartsTest, ADayAfterACertificateTimeInUtc) {
    const struct {
        int type;
        const char* digits;
        time_t seconds;
    } cases[] = {
        // 31 December 2049 23:59:59 -> 1 January 2050 23:59:59.
        {V_ASN1_UTCTIME, "491231235959Z", 2524694399},
        {V_ASN1_GENERALIZEDTIME, "20491231235959Z", 2524694399},
        {V_ASN1_UTCTIME, "700101000000Z", 86400},
        // RFC 5280: UTCTime years 50 to 99 are 19xx.
        {V_ASN1_UTCTIME, "690101000000Z", -31536000 + 86400},
        {V_ASN1_UTCTIME, "260228120000Z", 1772280000 + 86400},
        {V_ASN1_GENERALIZEDTIME, "20240228120000Z", 1709208000},
        {V_ASN1_UTCTIME, "not a time", 0},
        {V_ASN1_UTCTIME, "491331235959Z", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digits);
        std::unique_ptr<ASN1_TIME, decltype(&ASN1_STRING_free)> time(ASN1_STRING_type_new(c.type),
                                                                     ASN1_STRING_free);
        ASSERT_EQ(1, ASN1_STRING_set(time.get(), c.digits, int(std::strlen(c.digits))));
        EXPECT_EQ(c.seconds, qox::m_ASN1GetTimePlusOneday(time.get()));
    }
    EXPECT_EQ(0, qox::m_ASN1GetTimePlusOneday(nullptr));
}

TEST(RestPartsTest, ATokenIsTakenOnlyFromAStatus200AnswerThatHoldsOne) {
    const struct {
        int status;
        const char* body;
        int result;
        const char* token;
    } cases[] = {
        {500, R"({"BToken": "new"})", 1, "old"},
        {200, R"({"Status": "100000"})", 0, "old"},
        {200, R"({"BToken": ""})", 0, "old"},
        {200, R"({"BToken": 12345})", 0, "old"},
        {200, R"({"BToken": null})", 0, "old"},
        {200, "not json", 0, "old"},
        {200, "[\"new\"]", 0, "old"},
        {200, nullptr, 0, "old"},
        {200, R"({"BToken": "new"})", 1, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "null");
        RestTxn txn;
        txn.m_strAToken = "old";
        EXPECT_EQ(c.result, txn.SetBTokenFromBGWRSP(c.status, c.body));
        std::string token;
        txn.GetToken(token);
        EXPECT_EQ(c.token, token);
    }
}

TEST(RestPartsTest, NoUrlOrHeaderNoRequest) {
    RestTxn txn;
    qox::BillingEventCb cb;
    EXPECT_EQ(0, txn.RequestREST(nullptr, "Accept:x", "", 1, &cb));
    EXPECT_EQ(0, txn.RequestREST("https://x.test", nullptr, "", 1, &cb));
    EXPECT_EQ(nullptr, txn.m_pTxnThread);
}

TEST_F(BillingRestTest, ARequestReachesTheGatewayWithTheClientCertificateAndItsAnswerComesBack) {
    const std::string body = "{\n   \"AToken\" : \"t\"\n}\n";
    const ResultTask::Seen result = request(std::string(kGatewayUrl) + "/GetAuth/Multi", body);
    EXPECT_EQ(qox::EVENT_TXN_BILLING_GETAUTH, result.type);
    EXPECT_EQ(reinterpret_cast<unsigned long>(kEngine), result.param1);
    EXPECT_EQ(qox::EVENT_EMP_BILLING_GETAUTH, result.param2);
    EXPECT_EQ(200, result.status);
    Json::Value answer;
    ASSERT_TRUE(qox::BillingJson::parse(result.body, answer)) << result.body;
    EXPECT_EQ("S1", answer["SessionID"].asString());

    const Json::Value requests = world->requests();
    ASSERT_EQ(1u, requests.size());
    const Json::Value& seen = requests[0];
    EXPECT_EQ("/GetAuth/Multi", seen["path"].asString());
    EXPECT_EQ(kClientName, seen["client_cn"].asString());
    EXPECT_EQ(body, seen["body"].asString());
    const Json::Value& headers = seen["headers"];
    EXPECT_EQ("application/json, text/javascript, */*; q=0.01", headers["Accept"].asString());
    EXPECT_EQ("application/json", headers["Content-Type"].asString());
    EXPECT_EQ("Apache-HttpClient/4.1.1(java1.5)", headers["User-Agent"].asString());
    EXPECT_NE(std::string::npos, headers["Accept-Encoding"].asString().find("gzip"));
    EXPECT_FALSE(headers.isMember("Expect"));
}

TEST_F(BillingRestTest, ASecondRequestWhileOneRunsIsAnsweredAtOnce) {
    Json::Value slow;
    slow[0]["status"] = 200;
    slow[0]["body"] = "{}";
    slow[0]["delay"] = 1.0;
    ASSERT_TRUE(world->script("/GetAuth/Multi", slow));
    qox::BillingEventCb cb = callback();
    const std::string url = std::string(kGatewayUrl) + "/GetAuth/Multi";
    ASSERT_EQ(1, txn.RequestREST(url.c_str(), qox::CBillingTxn::STANDARD_HEADER, "{}", 1, &cb));
    EXPECT_EQ(0, txn.RequestREST(url.c_str(), qox::CBillingTxn::STANDARD_HEADER, "{}", 1, &cb));
    ASSERT_TRUE(task.waitSeen(1));
    const ResultTask::Seen refused = task.seen()[0];
    EXPECT_EQ(qox::EVENT_TXN_BILLING_GETAUTH, refused.type);
    EXPECT_EQ(160003, refused.status);
    EXPECT_EQ("160003", refused.body);
    EXPECT_EQ(reinterpret_cast<unsigned long>(kEngine), refused.param1);
    ASSERT_TRUE(task.waitSeen(3));
    EXPECT_EQ(200, task.seen()[1].status);
    txn.CancelREST();
}

TEST_F(BillingRestTest, NamesThatDoNotResolveAndPortsThatRefuseHaveTheirOwnStatus) {
    const struct {
        std::string url;
        int status;
        const char* text;
    } cases[] = {
        {"https://nosuchhost.billing.test/GetAuth/Multi", 161011, "161011"},
        {std::string("https://") + kRefusing + "/GetAuth/Multi", 161013, "161013"},
        {std::string(kGatewayUrl) + ":444/GetAuth/Multi", 161013, "161013"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ResultTask::Seen result = request(c.url);
        EXPECT_EQ(c.status, result.status);
        EXPECT_EQ(c.text, result.body);
    }
}

TEST_F(BillingRestTest, AGatewayCertificateThatDoesNotHoldAtTheTrustedTimeFails) {
    quorvex::test::TestCa other("Other CA");
    const time_t now = std::time(nullptr);
    quorvex::test::TestCa::Leaf expired;
    expired.commonName = kGateway;
    expired.dnsNames = {kGateway};
    expired.notBefore = now - 3 * 86400;
    expired.notAfter = now - 86400;
    quorvex::test::TestCa::Leaf future = expired;
    future.notBefore = now + 3600;
    future.notAfter = now + 3 * 86400;
    const struct {
        const char* what;
        quorvex::test::TestCertificate certificate;
    } cases[] = {
        {"expired", world->ca.issue("expired", expired)},
        {"not yet valid", world->ca.issue("future", future)},
        {"another host", world->ca.issueServer("other.billing.test")},
        {"another authority", other.issueServer(kGateway)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.certificate.valid());
        ASSERT_TRUE(world->start(&c.certificate));
        const ResultTask::Seen result = request(std::string(kGatewayUrl) + "/GetAuth/Multi");
        EXPECT_EQ(161000, result.status);
        EXPECT_EQ(kContact, result.body);
        EXPECT_EQ(0u, world->requests().size());
    }
    ASSERT_TRUE(world->start());
}

TEST_F(BillingRestTest, AClientTheGatewayDoesNotTrustOrAWrongPassPhraseFails) {
    quorvex::test::TestCa other("Other CA");
    quorvex::test::TestCa::Leaf leaf;
    leaf.commonName = kClientName;
    leaf.extendedKeyUsage = "clientAuth";
    leaf.keyPassphrase = kPassphrase;
    const quorvex::test::TestCertificate stranger = other.issue("stranger", leaf);
    ASSERT_TRUE(stranger.valid());
    writeFile(CBillingTxnThread::CLIENT_CERT, stranger.certificatePem);
    writeFile(CBillingTxnThread::CLIENT_KEY, stranger.keyPem, 0600);
    ResultTask::Seen result = request(std::string(kGatewayUrl) + "/GetAuth/Multi");
    EXPECT_EQ(161000, result.status);
    EXPECT_EQ(kContact, result.body);
    writeFile(CBillingTxnThread::CLIENT_CERT, world->client.certificatePem);
    writeFile(CBillingTxnThread::CLIENT_KEY, world->client.keyPem, 0600);

    const std::string settings = readFile(qox::BillingSettings::FILE);
    writeSettings({{"keyPassphrase", "Wrong77"}});
    result = request(std::string(kGatewayUrl) + "/GetAuth/Multi");
    EXPECT_EQ(161000, result.status);
    writeFile(qox::BillingSettings::FILE, settings, 0600);
    EXPECT_EQ(0u, world->requests().size());
}

TEST_F(BillingRestTest, ACompressedAnswerArrivesUnpackedAndAnOversizedOneFails) {
    Json::Value answers;
    answers[0]["status"] = 200;
    answers[0]["json"]["Status"] = "100000";
    answers[0]["json"]["Result"] = std::string(4000, 'z');
    answers[0]["gzip"] = true;
    answers[1]["status"] = 200;
    answers[1]["body"] = std::string(qox::MAX_ANSWER + 1, 'x');
    answers[2]["status"] = 500;
    answers[2]["body"] = "gateway trouble";
    ASSERT_TRUE(world->script("/MakePurchase/Multi", answers));
    const std::string url = std::string(kGatewayUrl) + "/MakePurchase/Multi";
    ResultTask::Seen result = request(url);
    EXPECT_EQ(200, result.status);
    Json::Value answer;
    ASSERT_TRUE(qox::BillingJson::parse(result.body, answer)) << result.body.substr(0, 40);
    EXPECT_EQ(4000u, answer["Result"].asString().size());
    result = request(url);
    EXPECT_EQ(161000, result.status);
    result = request(url);
    EXPECT_EQ(500, result.status);
    EXPECT_EQ("gateway trouble", result.body);
}

TEST_F(BillingRestTest, AUrlLongerThan1023BytesIsCut) {
    const std::string url = std::string(kGatewayUrl) + "/GetAuth/Multi?" + std::string(1100, 'q');
    request(url);
    const Json::Value requests = world->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(1023 - std::strlen(kGatewayUrl), requests[0]["path"].asString().size());
}

TEST_F(BillingRestTest, TheTokenRequestCarriesTheAppKeyAndSecData) {
    RestTxn& token = txn;
    token.m_strServerURL = kGatewayUrl;
    token.m_strDUID = "DUID12345678";
    token.m_strLang = "en";
    token.m_strCountryCode = "US";
    const long before = std::time(nullptr);
    ASSERT_EQ(1, token.ReqGetBToken({&task, qox::EVENT_TXN_BILLING_BTOKEN, nullptr, 0}));
    ASSERT_TRUE(task.waitSeen(2));
    txn.CancelREST();
    const ResultTask::Seen result = task.seen()[0];
    EXPECT_EQ(qox::EVENT_TXN_BILLING_BTOKEN, result.type);
    EXPECT_EQ(0u, result.param1);
    EXPECT_EQ(1, token.SetBTokenFromBGWRSP(int(result.status), result.body.c_str()));
    EXPECT_EQ("BT-0001", token.m_strAToken);

    const Json::Value requests = world->requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("/GetBToken", requests[0]["path"].asString());
    Json::Value body;
    ASSERT_TRUE(qox::BillingJson::parse(requests[0]["body"].asString(), body));
    const std::vector<std::string> keys = {"AppKey", "CountryCode", "DUID", "DebugFlag", "Lang", "SecData"};
    EXPECT_EQ(keys, body.getMemberNames());
    EXPECT_EQ(kAppKey, body["AppKey"].asString());
    EXPECT_EQ("", body["DebugFlag"].asString());
    const std::string secData = requests[0]["SecData"].asString();
    EXPECT_EQ("&US&DUID12345678", secData.substr(secData.find('&'))) << requests[0]["SecData"];
    EXPECT_NEAR(double(before), std::atof(secData.c_str()), 2);
}

TEST_F(BillingRestTest, AnAddressThatDropsEveryPacketTimesOutAfterTenSeconds) {
    ASSERT_EQ(0, quorvex::test::runCommand({"nft", "add table ip zvbilling"}).exitCode);
    quorvex::test::runCommand({"nft", "add chain ip zvbilling out { type filter hook output priority 0 ; }"});
    ASSERT_EQ(0, quorvex::test::runCommand({"nft", std::string("add rule ip zvbilling out ip daddr ") +
                                                       kBlackHoleAddress + " drop"})
                     .exitCode);
    const auto start = std::chrono::steady_clock::now();
    const ResultTask::Seen result = request(std::string("https://") + kBlackHole + "/GetAuth/Multi");
    const int64_t took = quorvex::test::msSince(start);
    quorvex::test::runCommand({"nft", "delete table ip zvbilling"});
    EXPECT_EQ(161012, result.status);
    EXPECT_EQ("161012", result.body);
    EXPECT_GE(took, 9500);
    EXPECT_LT(took, 20000);
}

TEST_F(BillingRestTest, AGatewayThatStopsSendingIsGivenUpAfter90Seconds) {
    if (!longTests()) GTEST_SKIP() << "a 90 s wait: set ZV_LONG_TESTS=1";
    Json::Value silent;
    silent[0]["status"] = 200;
    silent[0]["body"] = "{}";
    silent[0]["delay"] = 120;
    ASSERT_TRUE(world->script("/GetAuth/Multi", silent));
    const auto start = std::chrono::steady_clock::now();
    const ResultTask::Seen result = request(std::string(kGatewayUrl) + "/GetAuth/Multi");
    EXPECT_EQ(161012, result.status);
    EXPECT_GE(quorvex::test::msSince(start), 89000);
    EXPECT_LT(quorvex::test::msSince(start), 100000);
}

TEST(RestThreadStartTest, ARequestWhoseThreadCannotStartIsAnsweredAtOnce) {
    BILLING_REQUIRE_NAMESPACES();
    startPlatform();
    ResultTask task;
    ASSERT_EQ(1, task.Create("NoThreads", 1000, 8192));
    RestTxn txn;
    int started = -2;
    // One thread of the process takes a user of its own (the raw call, not
    // glibc's, changes only that thread) with no room for a thread more,
    // and makes the request there; then it takes root back.
    std::thread limited([&] {
        rlimit saved;
        ASSERT_EQ(0, getrlimit(RLIMIT_NPROC, &saved));
        ASSERT_EQ(0, syscall(SYS_setresuid, 54321, 54321, 0));
        const rlimit none = {1, saved.rlim_max};
        EXPECT_EQ(0, setrlimit(RLIMIT_NPROC, &none));
        qox::BillingEventCb cb{&task, qox::EVENT_TXN_BILLING_PURCHASE, kEngine,
                               qox::EVENT_EMP_BILLING_PURCHASE};
        started = txn.RequestREST("https://gateway.billing.test/MakePurchase/Multi",
                                  qox::CBillingTxn::STANDARD_HEADER, "{}", 1, &cb);
        EXPECT_EQ(0, syscall(SYS_setresuid, 0, 0, 0));
        EXPECT_EQ(0, setrlimit(RLIMIT_NPROC, &saved));
    });
    limited.join();
    EXPECT_EQ(0, started);
    EXPECT_EQ(nullptr, txn.m_pTxnThread);
    ASSERT_TRUE(task.waitSeen(1, 5000));
    const ResultTask::Seen answer = task.seen()[0];
    EXPECT_EQ(qox::EVENT_TXN_BILLING_PURCHASE, answer.type);
    EXPECT_EQ(160003, answer.status);
    EXPECT_EQ("160003", answer.body);
    task.stop();
}

// The gateway's certificate judged by the process's trusted time, which the
// first check anchors: each test runs in a process of its own.
class RestTimeTest : public testing::Test {
protected:
    void SetUp() override {
        BILLING_REQUIRE_NAMESPACES();
        startPlatform();
        ASSERT_TRUE(world.prepare());
        ASSERT_EQ(1, task.Create("RestResults", 1000, 8192));
        taskCreated = true;
    }
    void TearDown() override {
        if (taskCreated) task.stop();
        qox::CQoxPluginWrapper::setPluginSocket(std::string());
    }
    // The status of one request to a gateway showing this certificate.
    long statusWith(const quorvex::test::TestCertificate& certificate) {
        EXPECT_TRUE(world.start(&certificate));
        const size_t before = task.seen().size();
        qox::BillingEventCb cb{&task, qox::EVENT_TXN_BILLING_GETAUTH, kEngine,
                               qox::EVENT_EMP_BILLING_GETAUTH};
        const std::string url = std::string(kGatewayUrl) + "/GetAuth/Multi";
        EXPECT_EQ(1, txn.RequestREST(url.c_str(), qox::CBillingTxn::STANDARD_HEADER, "{}", 1, &cb));
        EXPECT_TRUE(task.waitSeen(before + 2, 60000));
        txn.CancelREST();
        return task.seen().size() > before ? task.seen()[before].status : -1;
    }
    quorvex::test::TestCertificate issue(const std::string& stem, time_t notBefore, time_t notAfter) {
        quorvex::test::TestCa::Leaf leaf;
        leaf.commonName = kGateway;
        leaf.dnsNames = {kGateway};
        leaf.notBefore = notBefore;
        leaf.notAfter = notAfter;
        return world.ca.issue(stem, leaf);
    }

    GatewayWorld world;
    ResultTask task;
    bool taskCreated = false;
    RestTxn txn;
};

TEST_F(RestTimeTest, CertificatesAreJudgedAtTheTrustedTimeNotTheDeviceClock) {
    // The time sources say two days later than the device clock.
    TimeSources sources;
    ASSERT_TRUE(sources.start());
    ASSERT_TRUE(sources.web(kWebTime1Address, offset(2 * 86400)));
    const time_t now = std::time(nullptr);
    const quorvex::test::TestCertificate current = issue("current", now - 86400, now + 86400);
    const quorvex::test::TestCertificate later = issue("later", now + 86400, now + 3 * 86400);
    EXPECT_EQ(161000, statusWith(current)) << "expired at the trusted time";
    EXPECT_EQ(200, statusWith(later)) << "valid at the trusted time";
}

TEST_F(RestTimeTest, ATrustedTimeBeforeTheBuildJudgesNoCertificateValid) {
    // No time source answers and the device clock is twenty years behind.
    quorvex::test::TempDir folder;
    qox::QoxSimulator simulator;
    ASSERT_TRUE(simulator.start(quorvex::test::programPath("qoxsim"), folder.path()));
    qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    ASSERT_TRUE(simulator.set("time.skew", std::to_string(-20L * 365 * 86400)));
    const time_t now = std::time(nullptr);
    // Valid from long before that clock to after now.
    EXPECT_EQ(161000, statusWith(issue("wide", now - 30L * 365 * 86400, now + 86400)));
    EXPECT_EQ(0u, world.requests().size());
}

}  // namespace
