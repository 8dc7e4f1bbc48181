#ifndef QUORVEX_E2E_CONTROLSERVERTEST_H
#define QUORVEX_E2E_CONTROLSERVERTEST_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ControlServerPeer.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// The store harness against the python control server
// (tests/peers/control_server.py) over verified TLS: a CA made for the test,
// a leaf for 127.0.0.1, and a device provisioned from a "name=value" text.
// Each run() is one start of the harness over the test's folder.
class ControlServerTest : public ::testing::Test {
protected:
    typedef std::vector<std::string> Lines;

    static std::string checker() { return quorvex::test::sourcePath("tests/peers/store_files.py"); }
    static constexpr const char* kEsn = "ESN-E2E-0001";
    static constexpr const char* kKpe = "000102030405060708090a0b0c0d0e0f";
    static constexpr const char* kKph = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

    static Lines lines(const std::string& text) {
        Lines all;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) all.push_back(line);
        return all;
    }
    static base::Variant json(const std::string& text) { return parseJson(text); }
    static std::string base64OfHex(const std::string& hex) {
        const CommandResult result = runCommand(
            {ZV_PYTHON3, "-c",
             "import sys, base64; print(base64.b64encode(bytes.fromhex(sys.argv[1])).decode())", hex});
        return lines(result.output).at(0);
    }

    void SetUp() override {
        ASSERT_TRUE(startControlServer(server, ca, dir, caPath));
        url = "https://127.0.0.1:" + std::to_string(server.port());
    }

    // Provisions the device with an identity ("name=value" lines).
    void provision(const std::string& identity) {
        provisioning =
            dir.writePrivate("provisioning", "esn=" + std::string(kEsn) + "\nmodel=QV-TV-9\n" + identity);
    }
    // A device with pre-shared keys, which the server knows.
    void provisionPsk() {
        provision("authenticationType=0\nkpe=" + base64OfHex(kKpe) + "\nkph=" + base64OfHex(kKph) + "\n");
        EXPECT_EQ(peer(R"({"op": "device", "esn": ")" + std::string(kEsn) + R"(", "kpe": ")" + kKpe +
                       R"(", "kph": ")" + kKph + R"("})"),
                  R"({"ok": true})");
    }

    // One start of the harness that trusts the test CA and runs the
    // commands, with the environment's extra "name=value" settings: their
    // reply lines.
    Lines run(const std::string& commands, const std::vector<std::string>& environment = {}) {
        std::vector<std::string> arguments{"/usr/bin/env"};
        arguments.insert(arguments.end(), environment.begin(), environment.end());
        arguments.insert(arguments.end(),
                         {quorvex::test::programPath("store-harness"), dir.path(), "0", provisioning});
        const CommandResult result = runCommand(arguments, "trust " + caPath + "\n" + commands);
        Lines replies = lines(result.output);
        EXPECT_FALSE(replies.empty());
        if (!replies.empty()) {
            EXPECT_EQ(replies.front(), "ok");
            replies.erase(replies.begin());
        }
        return replies;
    }
    std::string peer(const std::string& command) { return server.command(command); }
    // The server's exchange log.
    std::vector<base::Variant> exchanges() { return json(peer(R"({"op": "log"})"))["log"].array(); }
    // The device's secure-store map, read by the independent checker.
    base::Variant storedMap() {
        const CommandResult result = runCommand({ZV_PYTHON3, checker(), "unseal", dir.path() + "/system"});
        EXPECT_EQ(result.exitCode, 0);
        return json(result.output)["map"];
    }
    static std::string header(const base::Variant& entry, const std::string& name) {
        for (const base::Variant& header : entry["headers"].array())
            if (header[size_t(0)].stringValue() == name) return header[size_t(1)].stringValue();
        return std::string();
    }

    TempDir dir;
    TestCa ca;
    PeerProcess server;
    std::string caPath;
    std::string url;
    std::string provisioning;
};

}  // namespace test
}  // namespace quorvex

#endif
