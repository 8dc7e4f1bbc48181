// Device authentication end to end: the store harness (stores, accounts,
// crypto factory, message-security context, curl stream with verified TLS)
// against the python control server (tests/peers/control_server.py), which
// checks every header, signature and envelope from the wire format; the
// stored keys read back by the independent store checker.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ControlServerTest.h"

namespace quorvex {
namespace {

class DeviceAuthTest : public test::ControlServerTest {
protected:
    std::string send(const std::string& payload, const std::string& mode = "secret") {
        return "send " + url + "/request 1 " + mode + " " + payload + "\n";
    }
    std::string keyExchange() { return "key-exchange " + url + "/keyexchange 1\n"; }
    // What the server received last: its log entry.
    base::Variant lastRequest() {
        const std::vector<base::Variant> log = exchanges();
        return log.empty() ? base::Variant() : log.back();
    }
    // The "X-" header names of a logged request, in the order they came.
    static Lines authHeaders(const base::Variant& entry) {
        Lines names;
        for (const base::Variant& header : entry["headers"].array()) {
            const std::string name = header[size_t(0)].stringValue();
            if (name.compare(0, 2, "X-") == 0) names.push_back(name);
        }
        return names;
    }
};

TEST_F(DeviceAuthTest, PreSharedKeyDeviceRegistersAndTalksEncryptedAcrossRestarts) {
    provisionPsk();
    EXPECT_EQ(run("account-create\n" + keyExchange() + send("hello") + "registered\n"),
              (Lines{"ok 1", "ok", "ok echo:hello", "ok true"}));

    // The exchange was signed with the device's key, the request with the
    // exchanged key under the new ticket.
    const base::Variant log = json(peer(R"({"op": "log"})"))["log"];
    ASSERT_EQ(log.array().size(), 2u);
    const base::Variant& exchange = log.array()[0];
    EXPECT_TRUE(exchange["verified"].boolean());
    EXPECT_EQ(authHeaders(exchange), (Lines{"X-ESN", "X-DeviceModel", "X-AuthenticationType", "X-HMAC"}));
    EXPECT_EQ(header(exchange, "X-AuthenticationType"), "PSK");
    const base::Variant& request = log.array()[1];
    EXPECT_TRUE(request["verified"].boolean()) << request["error"].stringValue();
    EXPECT_EQ(request["payload"].stringValue(), "hello");
    EXPECT_EQ(authHeaders(request),
              (Lines{"X-ESN", "X-DeviceModel", "X-AuthenticationType", "X-CTicket", "X-HMAC"}));
    EXPECT_EQ(header(request, "X-ESN"), kEsn);
    EXPECT_EQ(header(request, "X-DeviceModel"), "QV-TV-9");
    EXPECT_EQ(header(request, "X-AuthenticationType"), "CTicket");

    // Kce and Kch of account "1" are what the server derived.
    const base::Variant state = json(peer(R"({"op": "state", "esn": ")" + std::string(kEsn) + "\"}"));
    EXPECT_EQ(header(request, "X-CTicket"), state["ticket"].stringValue());
    const base::Variant map = storedMap();
    EXPECT_EQ(map["1/Kce"].stringValue(), base64OfHex(state["kce"].stringValue()));
    EXPECT_EQ(map["1/Kch"].stringValue(), base64OfHex(state["kch"].stringValue()));
    EXPECT_EQ(map["1/N/cTckt"].stringValue(), state["ticket"].stringValue());
    EXPECT_EQ(map["s/DevAccts"].stringValue(), "1|1|0");

    // Each start below reloads the persisted keys; the server's answer is
    // signed, tampered in one byte, or not signed.
    struct Reply {
        const char* mode;
        const char* result;
    };
    const Reply replies[] = {{"tampered", "error ZVErr_Crypto_ValidationFailure"},  // 0xF0040001
                             {"unsigned", "error ZVErr_Crypto_SignatureNotFound"},  // 0xF0040002
                             {"signed", "ok echo:after a restart"}};
    for (const Reply& reply : replies) {
        SCOPED_TRACE(reply.mode);
        ASSERT_EQ(peer(R"({"op": "reply", "mode": ")" + std::string(reply.mode) + "\"}"), R"({"ok": true})");
        EXPECT_EQ(run(send("after a restart")), Lines{reply.result});
        const base::Variant received = lastRequest();
        EXPECT_TRUE(received["verified"].boolean());
        EXPECT_EQ(received["payload"].stringValue(), "after a restart");
        EXPECT_EQ(header(received, "X-AuthenticationType"), "CTicket");
    }
}

// A device store that no longer checks out resets the secure store: the
// account, its keys and its ticket are gone, and the next request goes out
// with the device's own keys, without the old ticket.
TEST_F(DeviceAuthTest, CorruptDeviceStoreResetsAndNoOldTicketIsSent) {
    provisionPsk();
    for (const std::string& corruption : {std::string("checksum"), std::string("bytes")}) {
        SCOPED_TRACE(corruption);
        ASSERT_EQ(run("account-create\n" + keyExchange() + send("before")),
                  (Lines{"ok 1", "ok", "ok echo:before"}));
        if (corruption == "checksum") {
            // The map as it is, sealed again with a checksum that does not hold.
            ASSERT_EQ(test::runCommand({ZV_PYTHON3, checker(), "seal", dir.path() + "/system", "wrong"},
                                       storedMap().toString())
                          .output,
                      "ok\n");
        } else {
            // One byte of the ciphertext changed, never set: under a fresh
            // nonce any fixed value is already there one seal in 256.
            std::fstream file(dir.path() + "/system/systemData.secure",
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekg(40);
            const int byte = file.get();
            file.seekp(40);
            file.put(static_cast<char>(byte ^ 0x5a));
            file.close();
            ASSERT_FALSE(file.fail());
        }
        const Lines replies =
            run("log SECURE_STORE\naccounts\n" + send("after", "secret") + "log SECURE_STORE\n");
        ASSERT_EQ(replies.size(), 4u);
        if (corruption == "checksum") {
            EXPECT_NE(replies[0].find("Invalid checksum, clearing secure store"), std::string::npos)
                << replies[0];
        }
        EXPECT_EQ(replies[1], "ok ");
        EXPECT_EQ(replies[2], "ok echo:after");
        const base::Variant received = lastRequest();
        EXPECT_TRUE(received["verified"].boolean());
        EXPECT_EQ(header(received, "X-AuthenticationType"), "PSK");
        EXPECT_EQ(authHeaders(received), (Lines{"X-ESN", "X-DeviceModel", "X-AuthenticationType", "X-HMAC"}));
        EXPECT_EQ(storedMap()["1/N/cTckt"].stringValue(), "");
    }
}

// An X.509 device: requests signed with its RSA key, verified by the server
// with its certificate; before a key exchange there is no cipher, so a
// payload goes only in clear where the message allows it.
TEST_F(DeviceAuthTest, CertificateDeviceSignsWithItsKeyAndNeverSendsSecretsInClear) {
    const test::CommandResult made = test::runCommand(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir.path() + "/device.key",
         "-out", dir.path() + "/device.pem", "-subj", "/CN=" + std::string(kEsn), "-days", "2"});
    ASSERT_EQ(made.exitCode, 0);
    provision("authenticationType=2\nx509Certificate=" + dir.path() +
              "/device.pem\nx509PrivateKey=" + dir.path() + "/device.key\n");
    EXPECT_EQ(
        run("account-create\n" + send("secret data") + send("public data", "clear") + keyExchange() +
            send("now encrypted")),
        (Lines{"ok 1", "error ZVErr_NotAllowed", "ok echo:public data", "ok", "ok echo:now encrypted"}));
    const base::Variant log = json(peer(R"({"op": "log"})"))["log"];
    ASSERT_EQ(log.array().size(), 3u) << "the secret payload never left";
    const base::Variant& clear = log.array()[0];
    EXPECT_TRUE(clear["verified"].boolean()) << clear["error"].stringValue();
    EXPECT_EQ(authHeaders(clear), (Lines{"X-ESN", "X-DeviceModel", "X-AuthenticationType",
                                         "X-X509Certificate", "X-PKSignature"}));
    EXPECT_EQ(clear["payload"].stringValue(), "public data");
    EXPECT_TRUE(log.array()[1]["verified"].boolean());
    EXPECT_EQ(header(log.array()[2], "X-AuthenticationType"), "CTicket");
    EXPECT_EQ(log.array()[2]["payload"].stringValue(), "now encrypted");
}

TEST_F(DeviceAuthTest, DeviceWithoutIdentityCannotSign) {
    provision("authenticationType=6\n");
    EXPECT_EQ(run("account-create\n" + send("data", "clear") + send("data")),
              (Lines{"ok 1", "error ZVErr_Uninitialized", "error ZVErr_NotAllowed"}));
    EXPECT_TRUE(json(peer(R"({"op": "log"})"))["log"].array().empty());
}

// The log flush of the harness: the pending records leave at once as one
// log blob, which the server reads line by line.
TEST_F(DeviceAuthTest, LogFlushUploadsTheLog) {
    provisionPsk();
    const Lines replies = run("logs " + url + "\nconsole /help\nlogs-flush\n");
    ASSERT_EQ(3u, replies.size());
    EXPECT_EQ("ok", replies[0]);
    EXPECT_EQ("ok 0 0 0", replies[2]);
    const base::Variant entry = lastRequest();
    EXPECT_EQ("logblob", entry["name"].string());
    EXPECT_TRUE(entry["error"].isNull()) << entry["error"].toString();
    const base::Variant::Array& records = entry["logblob"]["records"].array();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ("securestore", records.back()["fields"][size_t(1)][size_t(1)].string());
}

}  // namespace
}  // namespace quorvex
