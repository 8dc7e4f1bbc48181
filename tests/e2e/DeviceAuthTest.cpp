// Device authentication end to end: the store harness (stores, accounts,
// crypto factory, message-security context, curl stream with verified TLS)
// against the python control server (tests/peers/control_server.py), which
// checks every header, signature and envelope from the wire format; the
// stored keys read back by the independent store checker.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "Variant.h"

namespace quorvex {
namespace {

typedef std::vector<std::string> Lines;

const char kChecker[] = ZV_SOURCE_DIR "/tests/peers/store_files.py";
const char kEsn[] = "ESN-E2E-0001";
const char kKpe[] = "000102030405060708090a0b0c0d0e0f";
const char kKph[] = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

Lines lines(const std::string& text) {
    Lines all;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
}

std::string base64OfHex(const std::string& hex) {
    const test::CommandResult result = test::runCommand(
        {ZV_PYTHON3, "-c", "import sys, base64; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())",
         hex});
    return lines(result.output).at(0);
}

base::Variant json(const std::string& text) {
    std::istringstream in(text);
    return base::Variant::fromJSON(in);
}

class DeviceAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::TestCa::Leaf leaf;
        leaf.commonName = "127.0.0.1";
        leaf.ipAddresses = {"127.0.0.1"};
        const test::TestCertificate certificate = ca.issue("control", leaf);
        ASSERT_TRUE(certificate.valid());
        caPath = dir.write("ca.pem", ca.certificate().certificatePem);
        ASSERT_TRUE(
            server.startPython(ZV_SOURCE_DIR "/tests/peers/control_server.py",
                               {"--cert", certificate.certificatePath, "--key", certificate.keyPath}));
        url = "https://127.0.0.1:" + std::to_string(server.port());
    }

    // Provisions the device with an identity ("name=value" lines).
    void provision(const std::string& identity) {
        provisioning =
            dir.writePrivate("provisioning", "esn=" + std::string(kEsn) + "\nmodel=QV-TV-9\n" + identity);
    }
    void provisionPsk() {
        provision("authenticationType=0\nkpe=" + base64OfHex(kKpe) + "\nkph=" + base64OfHex(kKph) + "\n");
        EXPECT_EQ(peer(R"({"op": "device", "esn": ")" + std::string(kEsn) + R"(", "kpe": ")" + kKpe +
                       R"(", "kph": ")" + kKph + R"("})"),
                  R"({"ok": true})");
    }

    // One start of the harness: its reply lines, the first being that of
    // "trust".
    Lines run(const std::string& commands) {
        const test::CommandResult result = test::runCommand({ZV_STORE_HARNESS, dir.path(), "0", provisioning},
                                                            "trust " + caPath + "\n" + commands);
        Lines replies = lines(result.output);
        EXPECT_FALSE(replies.empty());
        if (!replies.empty()) {
            EXPECT_EQ(replies.front(), "ok");
            replies.erase(replies.begin());
        }
        return replies;
    }
    std::string send(const std::string& payload, const std::string& mode = "secret") {
        return "send " + url + "/request 1 " + mode + " " + payload + "\n";
    }
    std::string keyExchange() { return "key-exchange " + url + "/keyexchange 1\n"; }
    std::string peer(const std::string& command) { return server.command(command); }
    // What the server received last: its log entry.
    base::Variant lastRequest() {
        const base::Variant log = json(peer(R"({"op": "log"})"))["log"];
        return log.array().empty() ? base::Variant() : log.array().back();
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
    static std::string header(const base::Variant& entry, const std::string& name) {
        for (const base::Variant& header : entry["headers"].array())
            if (header[size_t(0)].stringValue() == name) return header[size_t(1)].stringValue();
        return std::string();
    }
    // The device's secure-store map, read by the independent checker.
    base::Variant storedMap() {
        const test::CommandResult result =
            test::runCommand({ZV_PYTHON3, kChecker, "unseal", dir.path() + "/system"});
        EXPECT_EQ(result.exitCode, 0);
        return json(result.output)["map"];
    }

    test::TempDir dir;
    test::TestCa ca;
    test::PeerProcess server;
    std::string caPath;
    std::string url;
    std::string provisioning;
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
            ASSERT_EQ(test::runCommand({ZV_PYTHON3, kChecker, "seal", dir.path() + "/system", "wrong"},
                                       storedMap().toString())
                          .output,
                      "ok\n");
        } else {
            std::fstream file(dir.path() + "/system/systemData.secure",
                              std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(40);
            file.put('\x5a');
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

}  // namespace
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

}  // namespace quorvex
