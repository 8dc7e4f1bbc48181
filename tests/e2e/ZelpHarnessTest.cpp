// The control protocol end to end: the store harness runs one transaction
// per start (so every step after the first reloads what the last one
// stored) against the python control server, which checks headers,
// signatures and envelopes from the wire format and logs every exchange
// with its decrypted payloads.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ControlServerTest.h"

namespace quorvex {
namespace {

const char kDefaults[] =
    "ok retrycontrol=0 mintimeout=20 loginterval=60 maxlogsize=8000000 loglevel=0 sendheartbeats=0 "
    "heartbeatinterval=600";

class ZelpHarnessTest : public test::ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        provisionPsk();
        EXPECT_EQ(peer(R"({"op": "account", "quorvexid": "QID-7", "securequorvexid": "SQID-7",)"
                       R"( "email": "viewer@example.com", "password": "pw"})"),
                  R"({"ok": true})");
    }

    // One start of the harness pointed at the server, as the application
    // starts: with account "1" selected unless it is to be created. The
    // replies after those of the set-up.
    Lines control(const std::string& commands, bool select = true) {
        const std::string setUp = "zelp-url " + url + "\n" + (select ? "account-select 1\n" : "");
        Lines replies = run(setUp + commands);
        const Lines expected(select ? 2 : 1, "ok");
        EXPECT_GE(replies.size(), expected.size());
        if (replies.size() < expected.size()) return replies;
        EXPECT_EQ(Lines(replies.begin(), replies.begin() + expected.size()), expected);
        return Lines(replies.begin() + expected.size(), replies.end());
    }
    // A started harness that registers account "1" by its identity pair.
    void registerAccount() {
        ASSERT_EQ(control("account-create\naccount-select 1\nzelp-register QID-7 SQID-7\n", false),
                  (Lines{"ok 1", "ok", "ok"}));
    }
    // The server's latest credentials for the device.
    base::Variant serverState() {
        return json(peer(R"({"op": "state", "esn": ")" + std::string(kEsn) + "\"}"));
    }
    // The device holds exactly the server's latest ticket and keys.
    void expectStoredCredentials() {
        const base::Variant state = serverState();
        const base::Variant map = storedMap();
        EXPECT_EQ(map["1/N/cTckt"].stringValue(), state["ticket"].stringValue());
        EXPECT_EQ(map["1/Kce"].stringValue(), base64OfHex(state["kce"].stringValue()));
        EXPECT_EQ(map["1/Kch"].stringValue(), base64OfHex(state["kch"].stringValue()));
    }
    // The stored ticket, its expiry and keys of account "1".
    std::string credentials() {
        const base::Variant map = storedMap();
        std::string all;
        for (const char* key : {"1/N/cTckt", "1/N/cTcktExp", "1/Kce", "1/Kch"})
            all += map[key].stringValue() + "|";
        return all;
    }
    // The names of the elements in a payload text, in document order.
    static Lines elementNames(const std::string& text) {
        Lines names;
        const std::string open = "<zelp:";
        for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
            const size_t start = at + open.size();
            names.push_back(text.substr(start, text.find_first_of(" />", start) - start));
        }
        return names;
    }
};

TEST_F(ZelpHarnessTest, RegisterPingRenewNewParametersAndRestart) {
    registerAccount();
    const std::string registered = serverState()["ticket"].stringValue();
    expectStoredCredentials();
    EXPECT_EQ(control("zelp-ping\n"), Lines{"ok"});
    EXPECT_EQ(control("zelp-renew\n"), Lines{"ok"});
    const std::string renewed = serverState()["ticket"].stringValue();
    EXPECT_NE(renewed, registered);
    expectStoredCredentials();

    // New parameters arrive with the next answer; the certificate-status
    // values alone are persisted.
    ASSERT_NE(peer(R"({"op": "parameters", "set": {"retrycontrol": 3, "mintimeout": 7, "loginterval": 30,)"
                   R"( "maxlogsize": 4096, "loglevel": "debug",)"
                   R"( "playbackparameters": {"sendheartbeats": true, "heartbeatinterval": 5},)"
                   R"( "certstatusparams": {"enforce": true, "permissivewindow": 9, "vccflushcache": 2}}})")
                  .find("parameters"),
              std::string::npos);
    const Lines first = control("zelp-parameters\nzelp-ping\nzelp-parameters\n");
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].compare(0, sizeof kDefaults - 1, kDefaults), 0) << first[0];
    EXPECT_EQ(first[0].find("enforce=1"), std::string::npos) << first[0];
    EXPECT_EQ(first[1], "ok");
    EXPECT_EQ(first[2],
              "ok retrycontrol=3 mintimeout=7 loginterval=30 maxlogsize=4096 loglevel=20 sendheartbeats=1 "
              "heartbeatinterval=5 enforce=1 permissivewindow=9 vccflushcache=2");

    // After a restart, before any exchange: the defaults, but the
    // certificate-status values as they came; then a ping with the keys of
    // the renewal, which the server verifies.
    EXPECT_EQ(control("zelp-parameters\nzelp-ping\n"),
              (Lines{std::string(kDefaults) + " enforce=1 permissivewindow=9 vccflushcache=2", "ok"}));

    const std::vector<base::Variant> log = exchanges();
    struct Expected {
        const char* name;
        const char* auth;
        std::string ticket;  // the ticket the request showed
        Lines body;          // the elements of its decrypted body payload
    };
    const Expected expected[] = {
        {"register",
         "PSK",
         "",
         {"quorvexidreg", "appid", "sessionid", "quorvexidpair", "quorvexid", "securequorvexid", "rc"}},
        {"ping", "CTicket", registered, {}},
        {"authenticationrenewal",
         "CTicket",
         registered,
         {"quorvexidrenew", "appid", "sessionid", "quorvexidpair", "quorvexid", "securequorvexid", "rc"}},
        {"ping", "CTicket", renewed, {}},
        {"ping", "CTicket", renewed, {}},
    };
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        const base::Variant& entry = log[i];
        EXPECT_EQ(entry["name"].stringValue(), expected[i].name);
        EXPECT_EQ(entry["scheme"].stringValue(), "https");
        EXPECT_TRUE(entry["verified"].boolean());
        EXPECT_TRUE(entry["error"].isNull()) << entry["error"].stringValue();
        EXPECT_EQ(entry["auth"].stringValue(), expected[i].auth);
        EXPECT_EQ(header(entry, "X-CTicket"), expected[i].ticket);
        EXPECT_EQ(header(entry, "Content-Encoding"), "gzip");
        EXPECT_EQ(elementNames(entry["times"].stringValue()),
                  (Lines{"clientservertimes", "clienttime", "servertime"}));
        EXPECT_EQ(elementNames(entry["payload"].stringValue()), expected[i].body);
        EXPECT_EQ(entry["answer"]["status"].integer(), 200);
    }
    EXPECT_NE(log[0]["payload"].stringValue().find("<zelp:quorvexid>QID-7</zelp:quorvexid>"),
              std::string::npos);
    EXPECT_EQ(log[0]["issued"].stringValue(), registered);
    EXPECT_EQ(log[2]["issued"].stringValue(), renewed);
}

// A refused registration stores nothing; the next one, by e-mail and
// password, sends them in the encrypted body and stores what came back.
TEST_F(ZelpHarnessTest, EmailRegistrationAfterARefusal) {
    EXPECT_EQ(
        control("account-create\naccount-select 1\nzelp-register-email viewer@example.com wrong\n", false),
        (Lines{"ok 1", "ok", "error ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed"}));
    EXPECT_EQ(storedMap()["1/N/cTckt"].stringValue(), "");
    EXPECT_EQ(control("zelp-register-email viewer@example.com pw\nregistered\n"), (Lines{"ok", "ok true"}));
    const std::vector<base::Variant> log = exchanges();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["error"].stringValue(), "unknown account");
    EXPECT_EQ(elementNames(log[1]["payload"].stringValue()),
              (Lines{"emailpasswordreg", "appid", "sessionid", "email", "password", "rc"}));
    expectStoredCredentials();
}

// A renewal whose answer is lost or refused changes nothing: the next start
// still pings with the registration's ticket and keys. Only an unsigned
// answer over verified TLS deletes the account's credentials: the next
// ping goes out with the device's own keys.
TEST_F(ZelpHarnessTest, FailedRenewalTable) {
    registerAccount();
    const std::string registered = serverState()["ticket"].stringValue();
    const std::string stored = credentials();
    struct Fault {
        const char* fault;
        const char* first;  // the bottom code of the renewal's result
        bool kept;
    };
    const Fault faults[] = {
        {R"({"kind": "reset"})", "ZVErr_CurlError", true},
        {R"({"kind": "status", "status": 404})", "ZVErr_HTTPErrorCode", true},
        {R"({"kind": "malformed"})", "ZVErr_ZELP_RequestFailed", true},
        {R"({"kind": "badsignature"})", "ZVErr_Crypto_ValidationFailure", true},
        {R"({"kind": "plaintext"})", "ZVErr_ZELP_ParseablePlainTextResponse", true},
        {R"({"kind": "unsigned"})", "ZVErr_Crypto_SignatureNotFound", false},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.fault);
        ASSERT_NE(peer(R"({"op": "inject", "name": "authenticationrenewal", "fault": )" +
                       std::string(f.fault) + "}")
                      .find("\"ok\": true"),
                  std::string::npos);
        const Lines renewal = control("zelp-renew\n");
        ASSERT_EQ(renewal.size(), 1u);
        EXPECT_EQ(renewal[0].compare(0, 7 + strlen(f.first), "error " + std::string(f.first) + " "), 0)
            << renewal[0];
        EXPECT_EQ(credentials(), f.kept ? stored : "|0|||");
        EXPECT_EQ(control("zelp-ping\n"), Lines{"ok"});
        const std::vector<base::Variant> log = exchanges();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back()["name"].stringValue(), "ping");
        EXPECT_TRUE(log.back()["verified"].boolean());
        EXPECT_EQ(header(log.back(), "X-CTicket"), f.kept ? registered : "");
        EXPECT_EQ(log.back()["auth"].stringValue(), f.kept ? "CTicket" : "PSK");
    }
}

}  // namespace
}  // namespace quorvex
