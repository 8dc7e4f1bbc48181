// The registration and pairing objects over the real core library against
// the control peer: account methods, activation runs and their reports, the
// ticket check by diagnostic pings, pairings and their aborts. A requester
// and a bystander connection watch; the log file is searched for every
// secret the run used.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "Base64.h"
#include "ControlServerPeer.h"
#include "CoreHubTest.h"
#include "HexText.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using quorvex::test::parseJson;

const char kDeviceKey[] = "000102030405060708090a0b0c0d0e0f";
const char kPassword[] = "pw-Secret-4711";
const char kControllerKch[] = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";

class ControlBridgesTest : public test::CoreHubTest {
protected:
    void SetUp() override {
        test::CoreHubTest::SetUp();
        ASSERT_TRUE(peer.start());
        // Every record, down to trace, goes to the file that is searched.
        base::Log::setMessageSenderLevel(base::Log::Trace);
        logPath = settings.data.path() + "/run.log";
        ASSERT_TRUE(hub->openLogFile(logPath));
        data->setZelpUrl(peer.url());
        ASSERT_EQ(R"({"ok": true})",
                  peer.command(std::string(R"({"op": "device", "esn": "SDK-DEVICE-0001", "kpe": ")") +
                               kDeviceKey + R"(", "kph": ")" + kDeviceKey + "\"}"));
        ASSERT_EQ(R"({"ok": true})",
                  peer.command(
                      std::string(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1", )"
                                  R"("email": "viewer@example.com", "password": ")") +
                      kPassword + "\"}"));
        const std::set<std::string> objects{"zoka", "zoka.registration", "zoka.trelkzelp"};
        asker = std::make_shared<test::RecordingConnection>("asker", objects);
        bystander = std::make_shared<test::RecordingConnection>("bystander", objects);
        hub->addEventConnection(asker);
        hub->addEventConnection(bystander);
    }

    void TearDown() override {
        test::CoreHubTest::TearDown();
        base::Log::setMessageSenderLevel(base::Log::Info);
    }

    void post(const std::string& object, const std::string& method, Variant::StringMap args) {
        args["object"] = "zoka." + object;
        args["method"] = method;
        hub->postRequest(Request(Variant(args), 1, asker));
    }
    // The first event of that name the asker took from number from on.
    Response event(const std::string& name, size_t from, int timeoutMs = 30000) {
        return asker->waitFor(
            [&](const Response& r) { return r.type == MessageType::Event && r.name == name; }, timeoutMs,
            from);
    }
    Response run(const std::string& object, const std::string& method, const Variant::StringMap& args,
                 const std::string& completion) {
        const size_t from = asker->writeCount();
        post(object, method, args);
        return event(completion, from);
    }
    // Activates account "1" with e-mail and password.
    void activate() {
        run("registration", "createDeviceAccount", {}, "createdAccount");
        run("registration", "selectDeviceAccount", {{"key", "1"}}, "selectedAccount");
        const Response done =
            run("registration", "emailActivate", {{"email", "viewer@example.com"}, {"passwd", kPassword}},
                "activateComplete");
        ASSERT_EQ(1, done.data["code"].integer()) << done.data.toString();
    }
    // Ends the hub, so that every queued record reached the file.
    std::string logText() {
        hub->shutdown();
        hub.reset();
        std::ifstream in(logPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // None of the secrets in the log file or the bystander's messages.
    void expectNowhere(const std::vector<std::string>& secrets) {
        const std::string log = logText();
        EXPECT_FALSE(log.empty());
        for (const std::string& secret : secrets) {
            if (secret.empty()) continue;
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
            for (const std::string& line : bystander->lines())
                EXPECT_EQ(std::string::npos, line.find(secret)) << secret << " in " << line;
        }
    }
    std::string pingCount() { return parseJson(peer.command(R"({"op": "log"})"))["log"].toString(); }

    quorvex::test::ControlServerPeer peer;
    std::string logPath;
    std::shared_ptr<test::RecordingConnection> asker;
    std::shared_ptr<test::RecordingConnection> bystander;
};

TEST_F(ControlBridgesTest, AccountMethodsAnswerWithTheirOutcome) {
    Response created = run("registration", "createDeviceAccount", {{"idx", 7}}, "createdAccount");
    EXPECT_EQ(R"({"idx":"7","key":"1","result":"COMPLETE"})", created.data.toString());
    struct Case {
        const char* method;
        Variant::StringMap args;
        const char* event;
        const char* data;
    } const cases[] = {
        {"deactivate", {{"key", "99"}}, "deactivate", R"({"code":-268304383,"idx":"","result":"ERROR"})"},
        {"selectDeviceAccount",
         {{"key", "99"}, {"idx", "a"}},
         "selectedAccount",
         R"({"code":-268304383,"idx":"a","result":"ERROR"})"},
        {"selectDeviceAccount", {{"key", "1"}}, "selectedAccount", R"({"idx":"","result":"COMPLETE"})"},
        {"unselectDeviceAccount", {}, "unselectedAccount", R"({"idx":""})"},
        {"deactivate", {{"key", "1"}}, "deactivate", R"({"idx":"","result":"COMPLETE"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.data, run("registration", c.method, c.args, c.event).data.toString());
    }
    run("registration", "createDeviceAccount", {}, "createdAccount");
    run("registration", "selectDeviceAccount", {{"key", "2"}}, "selectedAccount");
    const size_t from = asker->writeCount();
    post("registration", "setUILanguages", {{"languages", "en,,fr,"}});
    const Response update = asker->waitFor(
        [](const Response& r) {
            return r.type == MessageType::PropertiesUpdate &&
                   r.data["deviceAccounts"].type() == Variant::Type::Array;
        },
        30000, from);
    EXPECT_EQ(R"(["en","fr"])", update.data["deviceAccounts"][0]["UILanguages"].toString());
    // The account list is confidential: the bystander never saw it.
    for (const std::string& line : bystander->lines())
        EXPECT_EQ(std::string::npos, line.find("deviceAccounts"));
    // Missing arguments are reported in table order, and nothing else happens.
    const size_t before = asker->writeCount();
    post("registration", "emailActivate", {});
    EXPECT_EQ(
        Variant("email"),
        asker->waitFor([](const Response& r) { return r.type == MessageType::Method; }, 30000, before).data);
    post("registration", "trelkActivate",
         {{"targetUuid", "t"}, {"cticket", "c"}, {"nonce", "abc"}, {"controllerPin", "1"}});
    EXPECT_EQ(
        Variant("nonce"),
        asker
            ->waitFor(
                [](const Response& r) { return r.type == MessageType::Method && r.data == Variant("nonce"); },
                30000, before)
            .data);
}

TEST_F(ControlBridgesTest, AFullAccountListRefusesAnotherAccountWithoutAnUpdate) {
    Response created;
    int made = 0;
    for (; made < 200; ++made) {
        created = run("registration", "createDeviceAccount", {}, "createdAccount");
        if (created.data["result"].stringValue() != "COMPLETE") break;
    }
    ASSERT_LT(made, 200);
    EXPECT_EQ(R"({"code":-268304381,"idx":"","result":"ERROR"})", created.data.toString());
    // Each account made sent its list update before its outcome, and the
    // refusal sent none: the updates counted up to each outcome. What else
    // reaches the asker meanwhile (the root object's own updates) may come
    // in between at any time.
    std::vector<int> updatesBeforeOutcome;
    int updates = 0;
    for (const Response& r : asker->written()) {
        if (r.type == MessageType::PropertiesUpdate &&
            r.data["deviceAccounts"].type() == Variant::Type::Array)
            ++updates;
        if (r.type == MessageType::Event && r.name == "createdAccount")
            updatesBeforeOutcome.push_back(updates);
    }
    ASSERT_EQ(static_cast<size_t>(made) + 1, updatesBeforeOutcome.size());
    for (int outcome = 0; outcome <= made; ++outcome)
        EXPECT_EQ(std::min(outcome + 1, made), updatesBeforeOutcome[static_cast<size_t>(outcome)]) << outcome;
}

TEST_F(ControlBridgesTest, ActivationRunsReportInOrderAndCarryTheirResult) {
    const Response bind = run("registration", "getDeviceTokens", {}, "bindComplete");
    EXPECT_EQ(1, bind.data["code"].integer());
    EXPECT_EQ("devicequorvexid", bind.data["transaction"].stringValue());
    const Variant cookies = bind.data["cookies"];
    ASSERT_EQ(Variant::Type::Array, cookies.type()) << bind.data.toString();
    EXPECT_EQ(0u, cookies[0].stringValue().find("DQ-"));

    run("registration", "createDeviceAccount", {}, "createdAccount");
    run("registration", "selectDeviceAccount", {{"key", "1"}}, "selectedAccount");
    // A refused password: the reporter shows the server's action, the
    // completion the failure.
    size_t from = asker->writeCount();
    const Response refused =
        run("registration", "emailActivate", {{"email", "viewer@example.com"}, {"passwd", "wrong-Pass-99"}},
            "activateComplete");
    EXPECT_EQ("COMPLETE", refused.data["result"].stringValue());
    EXPECT_NE(1, refused.data["code"].integer());
    EXPECT_LT(refused.data["code"].integer(), 0);
    EXPECT_EQ("ACTION_ID", event("activate", from).data["result"].stringValue());

    // The run that succeeds: reporter events, the account properties, then
    // the completion, in that order.
    from = asker->writeCount();
    const Response done = run("registration", "emailActivate",
                              {{"email", "viewer@example.com"}, {"passwd", kPassword}}, "activateComplete");
    EXPECT_EQ(1, done.data["code"].integer()) << done.data.toString();
    std::vector<std::string> order;
    const std::vector<Response> written = asker->written();
    for (size_t i = from; i < written.size(); ++i) {
        if (written[i].object != "zoka.registration") continue;
        order.push_back(written[i].type == MessageType::PropertiesUpdate ? "update" : written[i].name);
    }
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ("activate", order.front());
    EXPECT_EQ((std::vector<std::string>{"update", "activateComplete"}),
              std::vector<std::string>(order.end() - 2, order.end()));
    EXPECT_TRUE(system()->isRegistered());
    EXPECT_EQ("register", event("activate", from).data["transaction"].stringValue());

    const Variant state = parseJson(peer.command(R"({"op": "state", "esn": "SDK-DEVICE-0001"})"));
    const std::string kce = state["kce"].stringValue();
    const std::string kch = state["kch"].stringValue();
    const auto base64 = [](const std::string& hex) {
        const std::vector<unsigned char> bytes = quorvex::test::fromHex(hex);
        return base::Base64::encode(std::string(bytes.begin(), bytes.end()));
    };
    expectNowhere({kPassword, "wrong-Pass-99", state["ticket"].stringValue(), kce, kch, base64(kce),
                   base64(kch), cookies[0].stringValue(), cookies[1].stringValue()});
}

TEST_F(ControlBridgesTest, ASecondActivationWaitsForTheFirst) {
    run("registration", "createDeviceAccount", {}, "createdAccount");
    run("registration", "selectDeviceAccount", {{"key", "1"}}, "selectedAccount");
    peer.command(R"({"op": "inject", "name": "register", "fault": {"kind": "stall"}})");
    const size_t from = asker->writeCount();
    post("registration", "emailActivate", {{"email", "viewer@example.com"}, {"passwd", kPassword}});
    ASSERT_EQ(R"({"stalled": 1})", peer.command(R"({"op": "wait", "stalled": 1, "timeout": 20})"));
    post("registration", "tokenActivate", {{"QuorvexId", "QID-1"}, {"SecureQuorvexId", "SQID-1"}});
    // The second run's register request does not leave while the first holds
    // the activation lock (a request is logged once answered; the second would
    // be answered at once).
    EXPECT_EQ(R"({"count": 0})",
              peer.command(R"({"op": "wait", "name": "register", "count": 2, "timeout": 1})"));
    peer.command(R"({"op": "release"})");
    const Response first = event("activateComplete", from);
    EXPECT_EQ(1, first.data["code"].integer()) << first.data.toString();
    size_t after = 0;
    const std::vector<Response> written = asker->written();
    for (size_t i = from; i < written.size(); ++i)
        if (written[i].name == "activateComplete") after = i + 1;
    EXPECT_EQ(1, event("activateComplete", after).data["code"].integer());
    EXPECT_EQ(R"({"count": 2})",
              peer.command(R"({"op": "wait", "name": "register", "count": 2, "timeout": 1})"));
}

TEST_F(ControlBridgesTest, TicketValidityFromTwoDiagnosticPings) {
    // An unknown account: no transaction at all.
    EXPECT_EQ(
        2,
        run("registration", "validateCticket", {{"key", "5"}}, "cticketValidity").data["validity"].integer());
    EXPECT_EQ("[]", pingCount());
    // One retry after a failed attempt (one second later), so that a
    // failure at every attempt stays short.
    peer.command(R"({"op": "parameters", "set": {"retrycontrol": 1}})");
    activate();
    struct Case {
        const char* what;
        const char* firstPing;   // fault of the first ping, or null
        const char* secondPing;  // fault of the second ping, or null
        long long validity;
    } const cases[] = {
        {"accepted", nullptr, nullptr, 0},
        {"first ping fails", R"({"kind": "servererror", "actionid": 3})", nullptr, 2},
        {"plain text answer", nullptr, R"({"kind": "plaintext", "text": "unknown ticket"})", 1},
        {"action 4", nullptr, R"({"kind": "servererror", "actionid": 4})", 1},
        {"action 5", nullptr, R"({"kind": "servererror", "actionid": 5})", 1},
        {"action 8", nullptr, R"({"kind": "servererror", "actionid": 8})", 1},
        {"action 13", nullptr, R"({"kind": "servererror", "actionid": 13})", 1},
        {"other action", nullptr, R"({"kind": "servererror", "actionid": 3})", 2},
        {"network error", nullptr, R"({"kind": "reset"})", 2},
        {"first ping: HTTP 500 at every attempt", R"({"kind": "status", "status": 500})", nullptr, 2},
        {"second ping: HTTP 500 at every attempt", nullptr, R"({"kind": "status", "status": 500})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer.command(R"({"op": "cancel", "name": "ping"})");
        // The first ping's slot: its fault (a fault of the first ping
        // holds for all its attempts: no second ping follows), or one that
        // answers as usual.
        peer.command(std::string(R"({"op": "inject", "name": "ping", "times": )") +
                     (c.firstPing ? "0" : "1") + R"(, "fault": )" +
                     (c.firstPing ? c.firstPing : R"({"kind": "none"})") + "}");
        if (c.secondPing)
            peer.command(std::string(R"({"op": "inject", "name": "ping", "times": 0, "fault": )") +
                         c.secondPing + "}");
        const Response answer = run("registration", "validateCticket", {{"key", "1"}}, "cticketValidity");
        EXPECT_EQ(c.validity, answer.data["validity"].integer());
    }
    peer.command(R"({"op": "cancel", "name": "ping"})");
}

// The check of every account: a registered account is renewed, an
// unregistered one with account tokens registered; the accounts the server
// deactivates (action 8) are reported one by one, "current" true only for
// the selected one. Nothing is reported for accounts the server accepts.
TEST_F(ControlBridgesTest, MassDeactivationCheckReportsEachDeactivatedAccount) {
    activate();
    run("registration", "createDeviceAccount", {}, "createdAccount");
    run("registration", "selectDeviceAccount", {{"key", "2"}}, "selectedAccount");
    const Variant::StringMap tokens{{"object", "zoka.registration"},
                                    {"method", "setActivationTokens"},
                                    {"QuorvexId", "QID-1"},
                                    {"SecureQuorvexId", "SQID-1"}};
    ASSERT_EQ(Variant(true), hub->processRequest(Request(Variant(tokens), 1, asker)));
    run("registration", "createDeviceAccount", {}, "createdAccount");  // "3": neither ticket nor tokens
    run("registration", "selectDeviceAccount", {{"key", "1"}}, "selectedAccount");
    // Runs on this thread; the ticket check of an unknown key that follows
    // marks the end of what the check sent.
    const auto check = [&] {
        const size_t from = asker->writeCount();
        const Variant::StringMap args{{"object", "zoka.registration"}, {"method", "massDeactivationCheck"}};
        EXPECT_EQ(Variant(true), hub->processRequest(Request(Variant(args), 1, asker)));
        run("registration", "validateCticket", {{"key", "99"}}, "cticketValidity");
        std::vector<std::string> reports;
        const std::vector<Response> written = asker->written();
        for (size_t i = from; i < written.size(); ++i)
            if (written[i].name == "deactivated") reports.push_back(written[i].data.toString());
        return reports;
    };
    const auto count = [&](const char* name) {
        size_t n = 0;
        const Variant log = parseJson(peer.command(R"({"op": "log"})"));
        for (const Variant& entry : log["log"].array()) n += entry["name"] == Variant(name) ? 1 : 0;
        return n;
    };
    peer.command(R"({"op": "inject", "name": "authenticationrenewal", "fault": {"kind": "servererror", )"
                 R"("actionid": 8}})");
    peer.command(R"({"op": "inject", "name": "register", "fault": {"kind": "servererror", "actionid": 8}})");
    EXPECT_EQ(
        (std::vector<std::string>{R"({"accountKey":"1","current":true,"key":"1","type":"deactivated"})",
                                  R"({"accountKey":"2","current":false,"key":"2","type":"deactivated"})"}),
        check());
    EXPECT_EQ(R"({"removed": 0})", peer.command(R"({"op": "cancel", "name": "register"})"));
    EXPECT_EQ(R"({"removed": 0})", peer.command(R"({"op": "cancel", "name": "authenticationrenewal"})"));

    // Accepted now: the same two transactions, and nothing reported.
    const size_t renewals = count("authenticationrenewal");
    const size_t registrations = count("register");
    EXPECT_EQ(std::vector<std::string>{}, check());
    EXPECT_EQ(renewals + 1, count("authenticationrenewal"));
    EXPECT_EQ(registrations + 1, count("register"));
}

// A second-screen controller registers the TV to its account: the
// completion carries the registration data the peer made, the device is
// registered under the controller's account, and no secret reaches the log
// or the bystander. A controller the peer does not know gives a completion
// with its controller error; a refused request gives no completion at all.
TEST_F(ControlBridgesTest, ControllerActivationAgainstThePeer) {
    run("registration", "createDeviceAccount", {}, "createdAccount");
    run("registration", "selectDeviceAccount", {{"key", "1"}}, "selectedAccount");
    ASSERT_EQ(R"({"ok": true})",
              peer.command(std::string(R"({"op": "ticket", "ticket": "CT-controller", "esn": "CTRL-1", )"
                                       R"("quorvexid": "QID-1", "kce": ")") +
                           kDeviceKey + R"(", "kch": ")" + kControllerKch + "\"}"));
    Variant::StringMap args{{"targetUuid", "tv-1"},
                            {"cticket", "CT-controller"},
                            {"nonce", 77},
                            {"controllerPin", "pin-C-2468"},
                            {"pin", "pin-T-1357"},
                            {"controllerUuid", "ctrl-9"},
                            {"registerDataHmac", "rdh-Q-8642"}};
    size_t from = asker->writeCount();
    const Response done = run("registration", "trelkActivate", args, "trelkActivateComplete");
    const Variant data = done.data["data"];
    EXPECT_EQ(Variant("complete"), done.data["origin"]);
    EXPECT_EQ(Variant("COMPLETE"), done.data["result"]);
    Variant trelk;
    const Variant log = parseJson(peer.command(R"({"op": "log"})"));
    for (const Variant& entry : log["log"].array())
        if (entry["name"] == Variant("trelkregister")) trelk = entry["trelk"];
    EXPECT_EQ(R"({"action":"regpairrequest","controllerpin":"pin-C-2468","cticket":"CT-controller",)"
              R"("nonce":77,"pin":"pin-T-1357","registerdatahmac":"rdh-Q-8642"})",
              trelk["request"].toString());
    EXPECT_EQ(Variant(false), data["trelkerror"]) << data.toString();
    EXPECT_EQ(Variant("tv-1"), data["targetuuid"]);
    EXPECT_EQ(Variant("ctrl-9"), data["controlleruuid"]);
    EXPECT_EQ(Variant("QID-1"), data["targetuserid"]);
    EXPECT_EQ(Variant("QID-1"), data["controlleruserid"]);
    EXPECT_EQ(77, data["nonce"].real());
    EXPECT_EQ(trelk["sharedsecret"], data["targetsharedsecret"]);
    EXPECT_EQ(trelk["registration"]["controllersharedsecret"], data["controllersharedsecret"]);
    EXPECT_EQ(trelk["registrationdatahmac"], data["grantdatahmac"]);
    EXPECT_EQ(R"(["QID-1","SQID-1"])", data["cookies"].toString());
    EXPECT_TRUE(system()->isRegistered());
    // The account properties, then the completion.
    std::vector<std::string> order;
    const std::vector<Response> written = asker->written();
    for (size_t i = from; i < written.size(); ++i)
        if (written[i].object == "zoka.registration")
            order.push_back(written[i].type == MessageType::PropertiesUpdate ? "update" : written[i].name);
    EXPECT_EQ((std::vector<std::string>{"update", "trelkActivateComplete"}), order);

    // A controller ticket the peer does not know.
    Variant::StringMap unknown = args;
    unknown["cticket"] = "CT-nobody";
    EXPECT_EQ(R"({"controlleruuid":"ctrl-9","errorcode":2,"trelkerror":true})",
              run("registration", "trelkActivate", unknown, "trelkActivateComplete").data["data"].toString());

    // Refused: the reporter tells it (with the controller and "aborted"),
    // and no completion follows.
    peer.command(R"({"op": "inject", "name": "trelkregister", "fault": {"kind": "servererror", )"
                 R"("actionid": 3, "code": 77}})");
    from = asker->writeCount();
    const Response refused = run("registration", "trelkActivate", args, "trelkActivate");
    EXPECT_EQ(Variant("handleActionId"), refused.data["origin"]) << refused.data.toString();
    EXPECT_EQ(Variant(3LL), refused.data["actionID"]);
    EXPECT_EQ(Variant("ctrl-9"), refused.data["controlleruuid"]);
    EXPECT_EQ(Variant(false), refused.data["aborted"]);
    const Response end = asker->waitFor(
        [](const Response& r) {
            return r.name == "trelkActivate" && r.data["origin"] == Variant("complete");
        },
        30000, from);
    EXPECT_EQ(Variant("trelkActivate"), end.name);
    // The property update that every run sends is the last message.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (size_t i = from; i < asker->written().size(); ++i)
        EXPECT_NE("trelkActivateComplete", asker->written()[i].name);

    expectNowhere({"pin-C-2468", "pin-T-1357", "rdh-Q-8642", trelk["sharedsecret"].stringValue(),
                   trelk["registration"]["controllersharedsecret"].stringValue(),
                   trelk["registrationdatahmac"].stringValue(), kControllerKch});
}

// "ping" reports through the root's reporter "background": the events on
// "zoka" for each way a ping can end.
TEST_F(ControlBridgesTest, PingReportsOnTheRootsBackgroundReporter) {
    activate();
    struct Case {
        const char* what;
        const char* fault;  // null: the usual answer
        // The reports' origin/result[/actionID/code], in order.
        std::vector<std::string> reports;
    } const cases[] = {
        {"answered", nullptr, {"complete/COMPLETE"}},
        {"action 2, retried silently", R"({"kind": "servererror", "actionid": 2})", {"complete/COMPLETE"}},
        {"action 3, reported at once",
         R"({"kind": "servererror", "actionid": 3, "code": 4294967295})",
         {"handleActionId/ACTION_ID/3/4294967295", "complete/COMPLETE"}},
        {"network error",
         R"({"kind": "reset"})",
         {"reportNetworkingError/NETWORK_ERROR", "stopTransaction/ACTION_ID/1/0", "complete/COMPLETE"}},
        // Last: the account's credentials go.
        {"action 8, reported at the end",
         R"({"kind": "servererror", "actionid": 8})",
         {"handleActionId/ACTION_ID/8/1", "complete/COMPLETE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault)
            peer.command(std::string(R"({"op": "inject", "name": "ping", "fault": )") + c.fault + "}");
        const size_t from = asker->writeCount();
        post("registration", "ping", {});
        asker->waitFor(
            [](const Response& r) {
                return r.object == "zoka" && r.name == "background" &&
                       r.data["transaction"] == Variant("ping") && r.data["origin"] == Variant("complete");
            },
            30000, from);
        std::vector<std::string> reports;
        const std::vector<Response> written = asker->written();
        for (size_t i = from; i < written.size(); ++i) {
            const Variant& d = written[i].data;
            if (written[i].object != "zoka" || written[i].name != "background" ||
                d["transaction"] != Variant("ping"))
                continue;
            EXPECT_EQ(Variant("background"), d["type"]);
            std::string report = d["origin"].stringValue() + "/" + d["result"].stringValue();
            if (d["result"] == Variant("ACTION_ID")) {
                EXPECT_EQ(d["actionID"], d["actionId"]);
                report +=
                    "/" + std::to_string(d["actionID"].integer()) + "/" + std::to_string(d["code"].integer());
            }
            if (d["origin"] == Variant("reportNetworkingError")) {
                EXPECT_EQ(0u, d["endpoint"].stringValue().find(peer.url())) << d.toString();
            }
            reports.push_back(report);
        }
        EXPECT_EQ(c.reports, reports);
    }
    EXPECT_FALSE(system()->isRegistered());
}

TEST_F(ControlBridgesTest, PairingsGrantAbortAndGiveWayToANewerOne) {
    activate();
    ASSERT_EQ(R"({"ok": true})",
              peer.command(std::string(R"({"op": "ticket", "ticket": "CT-controller", "esn": "CTRL-1", )"
                                       R"("quorvexid": "QID-1", "kce": ")") +
                           kDeviceKey + R"(", "kch": ")" + kControllerKch + "\"}"));
    const std::string pairText = "controlleruuid=ctrl-1&nonce=12";
    const std::string pairHmac =
        parseJson(peer.command(std::string(R"({"op": "signature", "kch": ")") + kControllerKch +
                               R"(", "body": ")" + pairText + "\"}"))["hmac"]
            .stringValue();
    const Variant::StringMap pairing{
        {"targetUuid", "tv-1"},       {"cticket", "CT-controller"}, {"nonce", 12},
        {"controllerUuid", "ctrl-1"}, {"pairDataHmac", pairHmac},   {"idx", "5"}};
    Response granted = run("trelkzelp", "pair", pairing, "pairing");
    // The reporter sends nothing for a transaction without a server action,
    // so the first "pairing" event is the completion.
    EXPECT_EQ(5, granted.data["idx"].integer());
    EXPECT_EQ(Variant(false), granted.data["data"]["trelkerror"]) << granted.data.toString();
    EXPECT_EQ(0u, granted.data["data"]["targetsharedsecret"].stringValue().find("TSS-"));
    EXPECT_EQ(12, granted.data["data"]["nonce"].real());
    const std::string sharedSecret = granted.data["data"]["targetsharedsecret"].stringValue();
    const std::string controllerSecret = granted.data["data"]["controllersharedsecret"].stringValue();
    const std::string grantHmac = granted.data["data"]["grantdatahmac"].stringValue();

    Variant::StringMap forged = pairing;
    forged["pairDataHmac"] = "AAAA";
    Response refused = run("trelkzelp", "pair", forged, "pairing");
    EXPECT_EQ(R"({"controlleruuid":"ctrl-1","errorcode":3,"trelkerror":true})",
              refused.data["data"].toString());

    // A stalled pairing, aborted: its later reports say so, and no grant.
    peer.command(R"({"op": "inject", "name": "trelkpair", "fault": {"kind": "stall"}})");
    size_t from = asker->writeCount();
    post("trelkzelp", "pair", pairing);
    ASSERT_EQ(R"({"stalled": 1})", peer.command(R"({"op": "wait", "stalled": 1, "timeout": 20})"));
    post("trelkzelp", "abort", {{"controllerUuid", "ctrl-1"}});
    const Response report = event("pairing", from, 30000);
    ASSERT_EQ(MessageType::Event, report.type);
    EXPECT_EQ(Variant(true), report.data["aborted"]) << report.data.toString();
    EXPECT_EQ(Variant("ctrl-1"), report.data["controlleruuid"]);
    peer.command(R"({"op": "release"})");

    // A newer pairing for the controller stops the stalled older one and
    // takes its place.
    peer.command(R"({"op": "inject", "name": "trelkpair", "fault": {"kind": "stall"}})");
    from = asker->writeCount();
    Variant::StringMap older = pairing;
    older["idx"] = "1";
    post("trelkzelp", "pair", older);
    ASSERT_EQ(R"({"stalled": 1})", peer.command(R"({"op": "wait", "stalled": 1, "timeout": 20})"));
    Variant::StringMap newer = pairing;
    newer["idx"] = "2";
    post("trelkzelp", "pair", newer);
    const Response newest = asker->waitFor(
        [](const Response& r) { return r.name == "pairing" && r.data["idx"] == Variant(2LL); }, 30000, from);
    EXPECT_EQ(Variant(false), newest.data["data"]["trelkerror"]);
    const Response olderReport = asker->waitFor(
        [](const Response& r) { return r.name == "pairing" && r.data["aborted"] == Variant(true); }, 30000,
        from);
    EXPECT_EQ(MessageType::Event, olderReport.type);
    peer.command(R"({"op": "release"})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const Response& r : asker->written())
        EXPECT_FALSE(r.name == "pairing" && r.data["idx"] == Variant(1LL)) << "the aborted pairing completed";
    // Nothing under way for that controller: nothing to do, and no event.
    EXPECT_EQ(
        Variant(true),
        hub->processRequest(Request(
            test::map({{"object", "zoka.trelkzelp"}, {"method", "abort"}, {"controllerUuid", "x"}}), 1)));

    expectNowhere({sharedSecret, controllerSecret, grantHmac, pairHmac, kControllerKch, "CT-controller"});
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
