// The engine against the control server of tests/peers (written from the
// wire format) over verified TLS: registration, ping and renewal end to end
// with the parameters they bring, the server's requests for action, and the
// faults the server can inject.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AuthRenewRequest.h"
#include "ControlServerPeer.h"
#include "HttpLib.h"
#include "LogRecorder.h"
#include "PeerProcess.h"
#include "PeriodicWorker.h"
#include "PingRequest.h"
#include "RegisterRequest.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "Time.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpError.h"
#include "ZelpLibStandIn.h"
#include "ZelpPlaydataPersistor.h"
#include "ZelpRegister.h"
#include "ZelpResponse.h"
#include "ZelpWorkerEngine.h"

namespace quorvex {
namespace zelp {
namespace {

using test::stackNames;

const char kPeerEsn[] = "ESN-PEER-0001";
const char kPeerKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";

class ZelpPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The user-agent header is kept for the process from the first
        // device an exchange finds: here that is this fixture's, whatever
        // suites ran before in the same process.
        Zelp::forgetUserAgent();
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        const std::string& pem = ca.certificate().certificatePem;
        ASSERT_TRUE(http.init(pem.data(), static_cast<int32_t>(pem.size())).ok());
        net::HttpLib::setInstance(&http);
        ASSERT_TRUE(test::startControlServer(server, ca));
        url = "https://127.0.0.1:" + std::to_string(server.port());
        ASSERT_EQ(R"({"ok": true})",
                  peer(std::string(R"({"op": "device", "esn": ")") + kPeerEsn + R"(", "kpe": ")" +
                       kPeerKeyHex + R"(", "kph": ")" + kPeerKeyHex + R"("})"));
        ASSERT_EQ(R"({"ok": true})",
                  peer(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1", )"
                       R"("email": "a@b.test", "password": "pw 1"})"));
        lib.setRegister(registration);
        lib.getSystemData()->setZelpUrl(url);
        ASSERT_TRUE(lib.getDeviceAccounts()->createAccount(account).ok());
        ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
    }
    void TearDown() override {
        lib.setRegister(nullptr);
        base::Time::setMultiplier(1.0f);
        net::HttpLib::setInstance(nullptr);
    }

    std::string peer(const std::string& command) { return server.command(command); }
    std::vector<base::Variant> exchanges() {
        return test::parseJson(peer(R"({"op": "log"})"))["log"].array();
    }
    // The transaction names of the exchanges from the index on.
    std::string names(size_t from = 0) {
        std::string all;
        const std::vector<base::Variant> log = exchanges();
        for (size_t i = from; i < log.size(); ++i)
            all += (all.empty() ? "" : " ") + log[i]["name"].stringValue();
        return all;
    }
    void inject(const std::string& name, const std::string& fault, int times = 1) {
        const base::Variant answer =
            test::parseJson(peer(R"({"op": "inject", "name": ")" + name + R"(", "fault": )" + fault +
                                 R"(, "times": )" + std::to_string(times) + "}"));
        ASSERT_TRUE(answer["ok"].boolValue()) << fault;
    }
    std::shared_ptr<test::RecordingZelpHandler> handler() {
        return std::make_shared<test::RecordingZelpHandler>(&lib);
    }
    ZVErr emailActivate() {
        Zelp engine(handler());
        return registration->emailActivate("a@b.test", "pw 1", engine);
    }
    ZVErr ping() {
        Zelp engine(handler());
        std::shared_ptr<ZelpResponse> response;
        return PingRequest::send(response, engine, std::string(), false);
    }
    config::SystemData& data() { return *lib.getSystemData(); }
    // Registers with tickets of the given lifetime and starts the periodic
    // renewal on a worker of its own; empty when the registration failed.
    std::shared_ptr<util::PeriodicWorker> startRenewals(int ticketSeconds) {
        peer(R"({"op": "ticketlifetime", "seconds": )" + std::to_string(ticketSeconds) + "}");
        const std::string activated = stackNames(emailActivate());
        EXPECT_EQ("OK", activated);
        if (activated != "OK") return nullptr;
        ZelpWorkerEngine::install();
        auto worker = std::make_shared<util::PeriodicWorker>(handler());
        registration->startPeriodicAuthRenew(worker);
        return worker;
    }
    // The renewals the server has seen, once there are count (or after 20 s).
    int64_t renewalsOnceThere(int count) {
        return test::parseJson(server.command(R"({"op": "wait", "name": "authenticationrenewal", "count": )" +
                                                  std::to_string(count) + R"(, "timeout": 20})",
                                              30000))["count"]
            .integer();
    }

    test::TempDir dir;
    test::TestCa ca;
    net::HttpLib http;
    test::PeerProcess server;
    std::string url;
    test::ZelpLibStandIn lib{dir, std::string("esn=") + kPeerEsn +
                                      "\nauthenticationType=0\nkpe=" + kKeyBase64 + "\nkph=" + kKeyBase64 +
                                      "\ndeviceType=QV-TV\ncertificationVersion=4\n"};
    const std::shared_ptr<ZelpRegister> registration = std::make_shared<ZelpRegister>(&lib);
    std::string account;
};

// Register by e-mail, ping, renew, then a restart: the keys that the
// exchanges derived are persisted and the last ping verifies at the server;
// the server's parameters reach the system data.
TEST_F(ZelpPeerTest, RegisterPingRenewAcrossRestart) {
    peer(R"({"op": "parameters", "set": {"loglevel": "debug", "mintimeout": 30, "retrycontrol": 4,)"
         R"( "playbackparameters": {"sendheartbeats": true, "heartbeatinterval": 45},)"
         R"( "certstatusparams": {"enforce": true, "permissivewindow": 600, "vccflushcache": 3}}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    EXPECT_TRUE(data().isRegistered());
    EXPECT_EQ(config::SystemData::TextPair("QID-1", "SQID-1"), data().getQuorvexIdCookie());
    EXPECT_EQ(config::SystemData::TextPair("QID-1", "SQID-1"), data().getQuorvexId());
    const base::Variant state =
        test::parseJson(peer(std::string(R"({"op": "state", "esn": ")") + kPeerEsn + "\"}"));
    const std::vector<unsigned char> ticket = data().getCTicket(std::string());
    EXPECT_EQ(state["ticket"].stringValue(), std::string(ticket.begin(), ticket.end()));
    EXPECT_EQ(static_cast<uint64_t>(state["expiration"].integer()),
              data().getCTicketExpiration(std::string()));

    EXPECT_EQ("OK", stackNames(ping()));
    {
        Zelp engine(handler());
        std::shared_ptr<AuthRenewResponse> renewal;
        ASSERT_EQ("OK", stackNames(AuthRenewRequest::renew(renewal, engine, std::string())));
    }
    const std::vector<unsigned char> renewed = data().getCTicket(std::string());
    EXPECT_NE(ticket, renewed);
    // A renewal brings no identity: the pair stays.
    EXPECT_EQ(config::SystemData::TextPair("QID-1", "SQID-1"), data().getQuorvexIdCookie());

    EXPECT_EQ(20, data().getLogLevel());
    EXPECT_EQ(30, data().getMinTimeout());
    EXPECT_EQ(4, data().getRetryControl());
    EXPECT_TRUE(data().getSendHeartbeats());
    EXPECT_EQ(45, data().getHeartbeatInterval());

    lib.restart();
    // The control URL is configured at every start.
    lib.getSystemData()->setZelpUrl(url);
    ASSERT_TRUE(lib.getDeviceAccounts()->selectAccount(account).ok());
    EXPECT_TRUE(lib.getSystemData()->getCertStatusEnable());
    EXPECT_EQ(600u, lib.getSystemData()->getCertPermissiveWindow());
    EXPECT_EQ(renewed, lib.getSystemData()->getCTicket(std::string()));
    EXPECT_EQ("OK", stackNames(ping()));

    const std::vector<base::Variant> log = exchanges();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("register ping authenticationrenewal ping", names());
    for (const base::Variant& entry : log) {
        EXPECT_TRUE(entry["verified"].boolValue()) << entry.toString();
        EXPECT_TRUE(entry["error"].isNull()) << entry.toString();
    }
    EXPECT_EQ("CTicket", log[3]["auth"].stringValue());
    EXPECT_EQ(std::string(renewed.begin(), renewed.end()), log[3]["ticket"].stringValue());
    // The body of the registration, as the server decrypted it.
    const std::string body = log[0]["payload"].stringValue();
    EXPECT_NE(std::string::npos,
              body.find("<zelp:email>a@b.test</zelp:email><zelp:password>pw 1</zelp:password>"))
        << body;
    EXPECT_NE(std::string::npos, body.find("<zelp:rc version=\"1\">")) << body;
    // Nothing of the secret travels in clear.
    EXPECT_EQ(std::string::npos, log[0]["document"].stringValue().find("pw 1"));
    // The device's user agent, the same before and after the restart.
    for (const base::Variant& entry : log) {
        std::string agent;
        for (const base::Variant& header : entry["headers"].array())
            if (header[size_t(0)].stringValue() == "UserAgent") agent = header[size_t(1)].stringValue();
        EXPECT_EQ("Quorvex/2013.2.64 ZELP/2.16 (DEVTYPE=QV-TV; CERTVER=4)", agent)
            << entry["name"].stringValue();
    }
}

// A registration that the server refuses leaves the credentials as they
// were; so does one whose answer never comes.
TEST_F(ZelpPeerTest, FailedRegistrationKeepsTheCredentials) {
    ASSERT_EQ("OK", stackNames(emailActivate()));
    const std::vector<unsigned char> ticket = data().getCTicket(std::string());
    Zelp engine(handler());
    EXPECT_TRUE(registration->emailActivate("a@b.test", "wrong", engine).contains(ZVErr_ZELP_ResponseFailed));
    inject("register", R"({"kind": "status", "status": 404})");
    EXPECT_TRUE(registration->tokenActivate("QID-1", "SQID-1", engine).contains(ZVErr_HTTPErrorCode));
    EXPECT_EQ(ticket, data().getCTicket(std::string()));
    EXPECT_EQ(config::SystemData::TextPair("QID-1", "SQID-1"), data().getQuorvexIdCookie());
    EXPECT_EQ("OK", stackNames(ping()));
}

// Each request for action that the server sends with a ping's failure:
// how many pings went out, what else the device sent, what it did and the
// error stack the ping ends with.
TEST_F(ZelpPeerTest, ServerActionTable) {
    const std::string second =
        std::to_string(test::parseJson(peer(R"({"op": "listen", "tls": true})"))["port"].integer());
    const std::string secondUrl = "https://127.0.0.1:" + second;
    // Back-off waits of one second pass in 20 ms. Request time-outs run on
    // the same clock: the longest the server may set keeps them at 2.4 s,
    // and the first registration, under the short default, runs before.
    peer(R"({"op": "parameters", "set": {"mintimeout": 3000}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    ASSERT_EQ(120, data().getMinTimeout());
    base::Time::setMultiplier(50.0f);
    struct Case {
        const char* what;
        std::string fault;
        const char* sent;    // the transactions that went out, in order
        const char* result;  // the ping's error stack
        std::function<void()> check;
    };
    const std::string stale = "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed";
    const Case cases[] = {
        {"2: retry after a back-off", R"({"kind": "servererror", "actionid": 2})", "ping ping", "OK", [] {}},
        {"4: register again, then retry", R"({"kind": "servererror", "actionid": 4})", "ping register ping",
         "OK", [&] { EXPECT_EQ(config::SystemData::TextPair("QID-1", "SQID-1"), data().getQuorvexId()); }},
        {"5: renew, then retry", R"({"kind": "servererror", "actionid": 5})",
         "ping authenticationrenewal ping", "OK", [] {}},
        {"6: authorise again, then retry", R"({"kind": "servererror", "actionid": 6})", "ping ping", "OK",
         [&] { EXPECT_EQ(1, lib.cache->reauthorizations.exchange(0)); }},
        {"7: another https endpoint",
         R"({"kind": "servererror", "actionid": 7, "zelpendpoint": ")" + secondUrl + "\"}", "ping ping", "OK",
         [&] {
             EXPECT_EQ(secondUrl, data().getZelpUrl());
             EXPECT_EQ(second, std::to_string(exchanges().back()["port"].integer()));
         }},
        {"7: never an http endpoint",
         R"({"kind": "servererror", "actionid": 7, "zelpendpoint": "http://127.0.0.1:1"})", "ping",
         stale.c_str(), [&] { EXPECT_EQ(url, data().getZelpUrl()); }},
        {"8: credentials deleted", R"({"kind": "servererror", "actionid": 8})", "ping", stale.c_str(),
         [&] { EXPECT_FALSE(data().isRegistered()); }},
        {"10: a new platform ticket, then retry", R"({"kind": "servererror", "actionid": 10})", "ping ping",
         "OK", [] {}},
        {"12: stale credentials", R"({"kind": "servererror", "actionid": 12})", "ping",
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed ZVErr_ZELP_StaleCredentials",
         [&] { EXPECT_TRUE(data().isRegistered()); }},
        {"13: factory reset flagged", R"({"kind": "servererror", "actionid": 13})", "ping", stale.c_str(),
         [&] { EXPECT_TRUE(data().getZelpFactoryReset()); }},
        {"other: nothing", R"({"kind": "servererror", "actionid": 99})", "ping", stale.c_str(),
         [&] { EXPECT_TRUE(data().isRegistered()); }},
        {"HTTP 500 counts as 2", R"({"kind": "status", "status": 500})", "ping ping", "OK", [] {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data().setZelpUrl(url);
        if (!data().isRegistered()) {
            ASSERT_EQ("OK", stackNames(emailActivate()));
        }
        const size_t before = exchanges().size();
        inject("ping", c.fault);
        const auto observer = handler();
        Zelp engine(observer);
        std::shared_ptr<ZelpResponse> response;
        EXPECT_EQ(c.result, stackNames(PingRequest::send(response, engine, std::string(), false)));
        EXPECT_EQ(c.sent, names(before));
        c.check();
        peer(R"({"op": "cancel", "name": "ping"})");
    }
}

// Back-off waits draw from the engine's random source and pass on the
// scaled clock: three HTTP 500 answers in a row wait 1, then (6 mod 3) + 1
// and (6 mod 7) + 1 seconds of that clock.
TEST_F(ZelpPeerTest, BackoffDrawsFromTheRandomSourceOnTheScaledClock) {
    // Request time-outs run on the scaled clock too: the longest the server
    // may set.
    peer(R"({"op": "parameters", "set": {"mintimeout": 3000}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    inject("ping", R"({"kind": "status", "status": 500})", 3);
    base::Time::setMultiplier(50.0f);
    Zelp engine(handler());
    int draws = 0;
    engine.setRandomSource([&draws] {
        ++draws;
        return 6u;
    });
    const size_t before = exchanges().size();
    const uint64_t start = base::Time::monoMS();
    std::shared_ptr<ZelpResponse> response;
    EXPECT_EQ("OK", stackNames(PingRequest::send(response, engine, std::string(), false)));
    EXPECT_GE(base::Time::monoMS() - start, 9000u);
    EXPECT_EQ(3, draws);
    EXPECT_EQ(3u, engine.getAttemptCount());
    EXPECT_EQ("ping ping ping ping", names(before));
}

// A ping whose attempts end in HTTP errors or answers that are no answer
// fails, however many attempts it made, and its response never reads as
// successful; one good answer after failed attempts makes it succeed. The
// retry limit is 4: five attempts at most.
TEST_F(ZelpPeerTest, FailedAttemptsNeverEndInSuccess) {
    peer(R"({"op": "parameters", "set": {"mintimeout": 3000, "retrycontrol": 4}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    base::Time::setMultiplier(50.0f);
    struct Fault {
        const char* fault;
        int times;  // 0: every attempt
    };
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        bool allowActions;   // what the handler answers to a server's request for action
        const char* sent;    // the transactions that went out
        const char* result;  // the ping's error stack
        const char* stop;    // what the handler heard at the end: action/code/text
    };
    const char* const http500 = R"({"kind": "status", "status": 500})";
    const char* const action2 = R"({"kind": "servererror", "actionid": 2})";
    const std::string httpError = "ZVErr_HTTPErrorCode ZVErr_ZELP_RequestFailed";
    const std::string refused = "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed";
    const Case cases[] = {
        {"500 every time", {{http500, 0}}, true, "ping ping ping ping ping", httpError.c_str(), "1/0/"},
        {"500 every time, actions refused",
         {{http500, 0}},
         false,
         "ping ping ping ping ping",
         httpError.c_str(),
         "1/0/"},
        {"500 then an answer", {{http500, 1}}, true, "ping ping", "OK", "0/0/"},
        {"500 twice then an answer", {{http500, 2}}, false, "ping ping ping", "OK", "0/0/"},
        {"503", {{R"({"kind": "status", "status": 503})", 0}}, true, "ping", httpError.c_str(), "1/0/"},
        // The second attempt's 500 is no longer read as the first one's
        // request for action: the retry limit holds, and the end reports
        // no server error.
        {"server error 2, then 500 every time",
         {{action2, 1}, {http500, 0}},
         true,
         "ping ping ping ping ping",
         httpError.c_str(),
         "1/0/"},
        {"500, then server error 2 every time",
         {{http500, 1}, {action2, 0}},
         true,
         "ping ping ping ping ping ping ping ping ping ping ping ping ping ping ping ping ping ping ping "
         "ping",
         refused.c_str(),
         "2/1/"},
        {"500, then server error 2 refused",
         {{http500, 1}, {action2, 0}},
         false,
         "ping ping",
         refused.c_str(),
         "2/1/"},
        {"a body that is not XML",
         {{R"({"kind": "plaintext", "text": "busy"})", 0}},
         true,
         "ping",
         "ZVErr_ZELP_PlainTextResponse ZVErr_Crypto_ValidationFailure ZVErr_ZELP_ResponseParseFailure "
         "ZVErr_ZELP_RequestFailed",
         "1/0/"},
        {"500, then a body that is not well-formed",
         {{http500, 1}, {R"({"kind": "malformed"})", 0}},
         true,
         "ping ping",
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure",
         "1/0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Fault& f : c.faults) inject("ping", f.fault, f.times);
        const size_t before = exchanges().size();
        const auto observer = handler();
        observer->allowActions = c.allowActions;
        Zelp engine(observer);
        std::shared_ptr<ZelpResponse> response;
        const ZVErr result = PingRequest::send(response, engine, std::string(), false);
        EXPECT_EQ(c.result, stackNames(result));
        EXPECT_EQ(c.sent, names(before));
        ASSERT_TRUE(response != nullptr);
        EXPECT_EQ(result.ok(), response->resultSucceeded());
        EXPECT_EQ(std::vector<std::string>{c.stop}, observer->stoppedOutcomes());
        peer(R"({"op": "cancel", "name": "ping"})");
    }
}

// Answers that nobody signed, or that were tampered with, are not parsed;
// what the engine does then depends on how they came, and an answer that
// did not come is said as the critical network-error record its way of
// failing names (none when an answer came and was refused).
TEST_F(ZelpPeerTest, RefusedAnswerTable) {
    peer(R"({"op": "parameters", "set": {"retrycontrol": 0}})");
    struct Case {
        const char* what;
        const char* fault;
        const char* result;
        bool registeredAfter;
        const char* said;  // the "networkerror" record; empty for none
    };
    const Case cases[] = {
        {"unsigned over TLS: the credentials go", R"({"kind": "unsigned"})",
         "ZVErr_Crypto_SignatureNotFound ZVErr_Crypto_ValidationFailure ZVErr_ZELP_RequestFailed "
         "ZVErr_ZELP_ResponseParseFailure",
         false, "Could not validate response from ZELP. Request name=ping"},
        {"badly signed", R"({"kind": "badsignature"})",
         "ZVErr_Crypto_ValidationFailure ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure", true,
         "Could not validate response from ZELP. Request name=ping"},
        {"plain text with action 8 over TLS", R"({"kind": "plaintext", "actionid": 8, "code": 5})",
         "ZVErr_ZELP_ParseablePlainTextResponse ZVErr_Crypto_ValidationFailure "
         "ZVErr_ZELP_ResponseParseFailure "
         "ZVErr_ZELP_RequestFailed",
         false, "Got parseable plain text response from ZELP. Request name=ping"},
        {"plain text that is no answer", R"({"kind": "plaintext", "text": "busy"})",
         "ZVErr_ZELP_PlainTextResponse ZVErr_Crypto_ValidationFailure ZVErr_ZELP_ResponseParseFailure "
         "ZVErr_ZELP_RequestFailed",
         true, "Got plain text response from ZELP. Request name=ping"},
        {"a client time not echoed + 1", R"({"kind": "timeecho", "offset": 0})",
         "ZVErr_ZELP_MismatchedServerClientTime ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure",
         true, ""},
        {"not well-formed", R"({"kind": "malformed"})",
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure", true, ""},
        {"times that do not decrypt", R"({"kind": "payload", "mode": "garbled"})",
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure", true, ""},
        {"times that inflate beyond the bound",
         R"({"kind": "payload", "mode": "compressed", "inflated": 20000000})",
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure", true, ""},
        {"HTTP 404", R"({"kind": "status", "status": 404})", "ZVErr_HTTPErrorCode ZVErr_ZELP_RequestFailed",
         true, "Critical Network request failed. ZELP answered HTTP status 404. Request name=ping"},
        {"HTTP 401 (a ticket the server does not know)", R"({"kind": "status", "status": 401})",
         "ZVErr_HTTPErrorCode ZVErr_ZELP_RequestFailed", true,
         "Critical Network request failed. ZELP answered HTTP status 401. Request name=ping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!data().isRegistered()) {
            ASSERT_EQ("OK", stackNames(emailActivate()));
        }
        inject("ping", c.fault);
        test::ScopedRecordingSink sink;
        EXPECT_EQ(c.result, stackNames(ping()));
        std::vector<std::string> said;
        for (const auto& record : sink->records())
            if (record.type == "networkerror") said.push_back(record.text);
        EXPECT_EQ(*c.said ? std::vector<std::string>{c.said} : std::vector<std::string>(), said);
        EXPECT_EQ(c.registeredAfter, data().isRegistered());
        peer(R"({"op": "cancel", "name": "ping"})");
    }
}

// The renewal runs on the periodic worker with the worker's engine, 10 s
// before the ticket expires; a renewal that stalls when the worker stops is
// aborted 3000 ms after beginStop, and the credentials stay those of the
// last renewal.
TEST_F(ZelpPeerTest, PeriodicRenewalOnTheWorker) {
    // Tickets of 12 s: a renewal every 2 s.
    const std::shared_ptr<util::PeriodicWorker> worker = startRenewals(12);
    ASSERT_TRUE(worker);
    const int waitMs = 30000;
    EXPECT_EQ(1, renewalsOnceThere(1));
    inject("authenticationrenewal", R"({"kind": "stall"})", 0);
    EXPECT_EQ(1, test::parseJson(
                     server.command(R"({"op": "wait", "stalled": 1, "timeout": 20})", waitMs))["stalled"]
                     .integer());
    const std::vector<unsigned char> ticket = data().getCTicket(std::string());
    const base::Variant state =
        test::parseJson(peer(std::string(R"({"op": "state", "esn": ")") + kPeerEsn + "\"}"));
    EXPECT_EQ(state["ticket"].stringValue(), std::string(ticket.begin(), ticket.end()));

    const base::Stopwatch stopping;
    worker->beginStop();
    worker->stop();
    EXPECT_GE(stopping.elapsed(), static_cast<double>(util::PeriodicWorker::stopGraceMs));
    EXPECT_EQ(ticket, data().getCTicket(std::string()));
    util::IPeriodicWorkerEngine::setFactory(util::IPeriodicWorkerEngine::Factory());
    peer(R"({"op": "release"})");
}

// Tickets shorter than the 10 s lead (or that arrive inside it: expiries and
// the clock are the server's whole seconds) are renewed while they still
// hold, again and again, not after a back-off that outlasts them.
TEST_F(ZelpPeerTest, TicketsInsideTheLeadAreRenewedWhileTheyHold) {
    // Tickets of 6 s: a renewal after half of the 5 whole seconds left.
    const std::shared_ptr<util::PeriodicWorker> worker = startRenewals(6);
    ASSERT_TRUE(worker);
    EXPECT_EQ(2, renewalsOnceThere(2));
    worker->stop();
    EXPECT_GT(data().getCTicketExpiration(std::string()) * 1000, base::Time::now().ms());
    util::IPeriodicWorkerEngine::setFactory(util::IPeriodicWorkerEngine::Factory());
}

// Whatever request time-out the server sends ("mintimeout") or the system
// data holds, an exchange has a deadline of 1 to 120 seconds: a stalled
// answer ends as a network time-out when it passes. The server's 0 gives
// the floor, 2^32 - 1 and other huge values the ceiling; -5 does not read as
// a number, so the answer that carries it is refused and the time-out stays.
// Stalls until the ceiling (two minutes each) run with ZV_LONG_TESTS=1 only.
TEST_F(ZelpPeerTest, RequestTimeOutsStayWithinBounds) {
    ASSERT_EQ("OK", stackNames(emailActivate()));
    const bool longRuns = getenv("ZV_LONG_TESTS") && std::string(getenv("ZV_LONG_TESTS")) == "1";
    const int32_t before = 2;
    struct Case {
        const char* what;
        const char* sent;  // the server's "mintimeout"
        int32_t applied;   // what the system data holds after an answer with it
        int32_t stored;    // then stored there instead, unless 1000
        int32_t deadline;  // of the stalled exchange, in seconds
    } cases[] = {
        {"0", "0", 1, 1000, 1},
        {"2^32 - 1", "4294967295", 120, 1000, 120},
        {"huge", "2000000000", 120, 1000, 120},
        {"-5", "-5", before, 1000, before},
        {"0 in the system data", "2", 2, 0, 1},
        {"negative in the system data", "2", 2, -5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data().setMinTimeout(before);
        peer(std::string(R"({"op": "parameters", "set": {"mintimeout": )") + c.sent + "}}");
        ping();
        EXPECT_EQ(c.applied, data().getMinTimeout());
        if (c.stored != 1000) data().setMinTimeout(c.stored);
        if (c.deadline > before && !longRuns) continue;
        inject("ping", R"({"kind": "stall"})");
        const base::Stopwatch watch;
        auto stalled = std::async(std::launch::async, [this] { return ping(); });
        const bool ended =
            stalled.wait_for(std::chrono::seconds(c.deadline + 20)) == std::future_status::ready;
        peer(R"({"op": "release"})");
        const ZVErr result = stalled.get();
        EXPECT_TRUE(ended) << "the exchange ran past its deadline";
        EXPECT_GE(watch.elapsed(), c.deadline * 1000.0 - 50);
        EXPECT_TRUE(result.contains(ZVErr_NetworkError)) << stackNames(result);
        EXPECT_TRUE(result.contains(ZVErr_TimedOut)) << stackNames(result);
        peer(R"({"op": "cancel", "name": "ping"})");
    }
    peer(R"({"op": "parameters", "set": {"mintimeout": 30}})");
    data().setMinTimeout(30);
    EXPECT_EQ("OK", stackNames(ping()));
}

// An abort that lands after an exchange, before its back-off begins (here
// from the observer, as the server asks for a retry), ends the transaction
// then: the back-off, which would last 255 s, does not run.
TEST_F(ZelpPeerTest, AnAbortBeforeTheBackOffEndsTheTransaction) {
    class AbortingHandler : public test::RecordingZelpHandler {
    public:
        using RecordingZelpHandler::RecordingZelpHandler;
        bool handleActionId(IZelp& engine, int32_t actionId, int32_t code, int32_t reasonCode,
                            const std::string& message, const std::string& language, uint32_t retryLimit,
                            uint32_t attemptCount) override {
            engine.abort();
            return RecordingZelpHandler::handleActionId(engine, actionId, code, reasonCode, message, language,
                                                        retryLimit, attemptCount);
        }
    };
    peer(R"({"op": "parameters", "set": {"retrycontrol": 8}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    inject("ping", R"({"kind": "servererror", "actionid": 2})");
    const size_t before = exchanges().size();
    Zelp engine(std::make_shared<AbortingHandler>(&lib));
    // The eighth attempt draws from 1 to 255 seconds: the most.
    engine.setAttemptCount(7);
    engine.setRandomSource([] { return 254u; });
    auto pinged = std::async(std::launch::async, [&] {
        std::shared_ptr<ZelpResponse> response;
        return PingRequest::send(response, engine, std::string(), false);
    });
    const bool ended = pinged.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A second abort ends the back-off of an engine that missed the first.
    if (!ended) engine.abort();
    const ZVErr result = pinged.get();
    EXPECT_TRUE(ended) << "the back-off ran";
    EXPECT_TRUE(result.contains(ZVErr_Aborted)) << stackNames(result);
    EXPECT_EQ("ping", names(before));
    peer(R"({"op": "cancel", "name": "ping"})");
}

// The play-data sender renews the authentication that the server asks for
// on the engine of the send, and the renewal has retries of its own after a
// play-data transaction that used its retry limit up (1 here): it is asked
// again after its first 500, and the play record is sent once more.
TEST_F(ZelpPeerTest, PlaydataSenderRenewsWithRetriesOfItsOwn) {
    peer(R"({"op": "parameters", "set": {"retrycontrol": 1}})");
    ASSERT_EQ("OK", stackNames(emailActivate()));
    ASSERT_EQ(1, data().getRetryControl());
    const char* const http500 = R"({"kind": "status", "status": 500})";
    inject("playdata", http500);
    inject("playdata", R"({"kind": "servererror", "actionid": 5})");
    inject("authenticationrenewal", http500);
    const size_t before = exchanges().size();
    // The engine leaves the request for renewal to the sender.
    const auto observer = handler();
    observer->allowActions = false;
    {
        ZelpPlaydataPersistor records(observer, nullptr);
        records.startSession(7, static_cast<uint32_t>(time(nullptr)), ScaledTime::fromMilliseconds(0), 3, 9,
                             false);
        records.update("v", "a", "", ScaledTime::fromMilliseconds(5000), ScaledTime::fromMilliseconds(5000));
        records.endSession(ScaledTime::fromMilliseconds(5000));
        server.command(
            R"({"op": "wait", "name": "*", "count": )" + std::to_string(before + 5) + R"(, "timeout": 30})",
            40000);
    }
    EXPECT_EQ("playdata playdata authenticationrenewal authenticationrenewal playdata", names(before));
    const std::vector<base::Variant> log = exchanges();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back()["error"].isNull()) << log.back().toString();
    EXPECT_TRUE(log.back()["fault"].isNull());
    for (const char* name : {"playdata", "authenticationrenewal"})
        peer(std::string(R"({"op": "cancel", "name": ")") + name + R"("})");
}

// A ping that stalls at the server ends at once when the engine is aborted
// from another thread, with no network-error record.
TEST_F(ZelpPeerTest, AbortDuringAStall) {
    ASSERT_EQ("OK", stackNames(emailActivate()));
    inject("ping", R"({"kind": "stall"})");
    test::ScopedRecordingSink sink;
    Zelp engine(handler());
    ZVErr result;
    std::thread pinger([&] {
        std::shared_ptr<ZelpResponse> response;
        result = PingRequest::send(response, engine, std::string(), false);
    });
    EXPECT_EQ(1,
              test::parseJson(peer(R"({"op": "wait", "stalled": 1, "timeout": 30})"))["stalled"].integer());
    EXPECT_TRUE(lib.tracker->abortAll());
    pinger.join();
    EXPECT_EQ("ZVErr_Aborted ZVErr_ZELP_RequestFailed", stackNames(result));
    for (const auto& record : sink->records()) EXPECT_NE("networkerror", record.type) << record.text;
    peer(R"({"op": "release"})");
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
