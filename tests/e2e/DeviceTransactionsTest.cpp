// The device transactions end to end: the store harness runs one control
// operation per start against the python control server, which reads each
// request from the wire format and logs it; what the device stored is read
// back by the next start and by the independent store checker.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlServerTest.h"
#include "HexText.h"

namespace quorvex {
namespace {

class DeviceTransactionsTest : public test::ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        EXPECT_EQ(peer(R"({"op": "account", "quorvexid": "QID-7", "securequorvexid": "SQID-7"})"),
                  R"({"ok": true})");
    }
    // One start pointed at the server with account "1" selected: the replies
    // after those of the set-up.
    Lines control(const std::string& commands) {
        Lines replies = run("zelp-url " + url + "\naccount-select 1\n" + commands);
        EXPECT_GE(replies.size(), 2u);
        return replies.size() < 2 ? replies : Lines(replies.begin() + 2, replies.end());
    }
    // A certificate identity for the ESN, with a key made now.
    std::string certificate() {
        const test::CommandResult made =
            test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                              dir.path() + "/device.key", "-out", dir.path() + "/device.pem", "-subj",
                              "/CN=" + std::string(kEsn), "-days", "2"});
        EXPECT_EQ(made.exitCode, 0);
        return "authenticationType=2\nx509Certificate=" + dir.path() +
               "/device.pem\nx509PrivateKey=" + dir.path() + "/device.key\n";
    }
    // An NP-ticket identity: the tests' tickets are the DER of a certificate
    // of the ticket's key for the ESN, which the server checks.
    std::string npTicket() {
        const std::string path = dir.path() + "/ticket";
        EXPECT_EQ(test::runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                    path + ".key", "-out", path + ".pem", "-subj", "/CN=" + std::string(kEsn),
                                    "-days", "2"})
                      .exitCode,
                  0);
        const test::CommandResult der =
            test::runCommand({"sh", "-c", "openssl x509 -in \"$0.pem\" -outform DER | base64 -w0", path});
        EXPECT_EQ(der.exitCode, 0);
        return "authenticationType=4\nnpTicket=" + der.output + "\nnpTicketPrivateKey=" + path + ".key\n";
    }
    // The exchanges from the index on, by transaction name and identity.
    Lines names(size_t from) {
        Lines all;
        const std::vector<base::Variant> log = exchanges();
        for (size_t i = from; i < log.size(); ++i) {
            all.push_back(log[i]["name"].stringValue() + "/" + log[i]["auth"].stringValue());
            EXPECT_TRUE(log[i]["verified"].boolean()) << i;
            EXPECT_EQ(log[i]["scheme"].stringValue(), "https");
        }
        return all;
    }
};

// The provisioning file gives the identity; each type provisions in its own
// form (or not at all) before the registration, whose ticket and keys are
// the server's latest. An NP ticket without its key cannot sign: nothing
// is sent.
TEST_F(DeviceTransactionsTest, ProvisioningByTheProvisioningFile) {
    struct Case {
        const char* what;
        std::string identity;
        const char* reply;
        Lines exchanges;
        const char* group;  // the provisioning's group element
    };
    const Case cases[] = {
        {"pre-shared keys",
         "authenticationType=0\nkpe=" + base64OfHex(kKpe) + "\nkph=" + base64OfHex(kKph) + "\n", "ok",
         Lines{"register/PSK", "ping/CTicket"}, ""},
        {"certificate", certificate(), "ok", Lines{"x509provision/X509", "register/PSK", "ping/CTicket"},
         "provisiondata"},
        {"ECC link", "authenticationType=3\n", "ok",
         Lines{"ecclinkprovision/ECCLink", "register/PSK", "ping/CTicket"}, "ecclinkprovisiondata"},
        {"NP ticket", npTicket(), "ok", Lines{"npticketprovision/NPTicket", "register/PSK", "ping/CTicket"},
         "provisiondata"},
        {"NP ticket without its key", "authenticationType=4\nnpTicket=AQID\n", "error", Lines{}, ""},
    };
    EXPECT_EQ(peer(R"({"op": "device", "esn": ")" + std::string(kEsn) + R"(", "kpe": ")" + kKpe +
                   R"(", "kph": ")" + kKph + R"("})"),
              R"({"ok": true})");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        provision(c.identity);
        const size_t before = exchanges().size();
        ASSERT_EQ(run("clear\n"), Lines{"ok"});
        const Lines registered =
            run("zelp-url " + url + "\naccount-create\naccount-select 1\nzelp-register QID-7 SQID-7\n");
        ASSERT_EQ(registered.size(), 4u);
        EXPECT_EQ(registered[1], "ok 1");
        EXPECT_EQ(registered[3].substr(0, std::string(c.reply).size()), c.reply) << registered[3];
        if (std::string(c.reply) == "ok") {
            EXPECT_EQ(control("zelp-ping\n"), Lines{"ok"});
        }
        EXPECT_EQ(names(before), c.exchanges);
        if (!*c.group) continue;
        const base::Variant provisioning = exchanges()[before];
        EXPECT_EQ(provisioning["provisioned"]["group"].stringValue(), c.group);
        const base::Variant state = json(peer(R"({"op": "state", "esn": ")" + std::string(kEsn) + "\"}"));
        const base::Variant map = storedMap();
        EXPECT_EQ(map["1/N/cTckt"].stringValue(), state["ticket"].stringValue());
        EXPECT_EQ(map["1/Kce"].stringValue(), base64OfHex(state["kce"].stringValue()));
        EXPECT_EQ(map["1/Kch"].stringValue(), base64OfHex(state["kch"].stringValue()));
    }
}

// A registered certificate device across starts: its identity pair, the
// trust store (stored, then named by its hash and kept), a NAS token byte
// for byte, and a credential check in which the server withdraws the
// account: reported, nothing deleted.
TEST_F(DeviceTransactionsTest, RegisteredDeviceAcrossStarts) {
    provision(certificate());
    ASSERT_EQ(run("zelp-url " + url + "\naccount-create\naccount-select 1\nzelp-register QID-7 SQID-7\n"),
              (Lines{"ok", "ok 1", "ok", "ok"}));
    const std::string ticket = storedMap()["1/N/cTckt"].stringValue();
    const size_t before = exchanges().size();

    const Lines identity = control("zelp-device-id\n");
    ASSERT_EQ(identity.size(), 1u);
    const base::Variant pair = exchanges().back()["deviceid"];
    EXPECT_EQ(identity[0], "ok " + pair[size_t(0)].stringValue() + " " + pair[size_t(1)].stringValue());

    const Lines first = control("zelp-truststore\n");
    const Lines second = control("zelp-truststore\n");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first, second);
    const std::string token = "NAS-OK <&> \xc3\xa9";
    EXPECT_EQ(control("zelp-nasverify " + test::hex(token) + "\n"), Lines{"ok"});

    ASSERT_NE(peer(R"({"op": "inject", "name": "authenticationrenewal", "fault": {"kind": "servererror",)"
                   R"( "actionid": 8, "code": 2002}})")
                  .find("\"ok\": true"),
              std::string::npos);
    EXPECT_EQ(control("zelp-check\n"), Lines{"ok 1"});
    EXPECT_EQ(storedMap()["1/N/cTckt"].stringValue(), ticket);
    EXPECT_EQ(control("zelp-ping\n"), Lines{"ok"});

    EXPECT_EQ(names(before), (Lines{"devicequorvexid/X509", "apptruststore/CTicket", "apptruststore/CTicket",
                                    "nasverify/CTicket", "authenticationrenewal/CTicket", "ping/CTicket"}));
    const std::vector<base::Variant> log = exchanges();
    const base::Variant& stored = log[before + 1]["apptruststore"];
    EXPECT_TRUE(stored["currenthash"].isNull());
    EXPECT_FALSE(stored["sent"].stringValue().empty());
    EXPECT_EQ(log[before + 2]["apptruststore"]["currenthash"].stringValue(), first[0].substr(3));
    EXPECT_EQ(log[before + 2]["apptruststore"]["sent"].stringValue(), "");
    EXPECT_EQ(log[before + 3]["nastoken"].stringValue(), token);
    EXPECT_EQ(log[before + 4]["ticket"].stringValue(), ticket);
}

}  // namespace
}  // namespace quorvex
