#ifndef QUORVEX_TEST_CONTROLSERVERPEER_H
#define QUORVEX_TEST_CONTROLSERVERPEER_H

#include <ctime>
#include <sstream>
#include <string>

#include "HttpLib.h"
#include "JsonText.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "Time.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// Starts the python control server (tests/peers/control_server.py) over TLS
// with a leaf of the CA for the loopback address. False when either failed.
inline bool startControlServer(PeerProcess& server, TestCa& ca) {
    const TestCertificate certificate = ca.issueLoopback("control");
    return certificate.valid() &&
           server.startPython(quorvex::test::sourcePath("tests/peers/control_server.py"),
                              {"--cert", certificate.certificatePath, "--key", certificate.keyPath});
}

// The same, for a device in another process: the CA's certificate is also
// written to the folder as "ca.pem", whose path caPath receives.
inline bool startControlServer(PeerProcess& server, TestCa& ca, const TempDir& dir, std::string& caPath) {
    caPath = dir.write("ca.pem", ca.certificate().certificatePem);
    return startControlServer(server, ca);
}

// The control server for a device in this process: the network stack is set
// to trust the CA and to judge certificates by the machine's clock. Its URL is
// "https://127.0.0.1:" + port; the stack's instance is cleared on
// destruction.
class ControlServerPeer {
public:
    // False when the server could not start.
    bool start() {
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        const std::string& pem = ca.certificate().certificatePem;
        if (!http.init(pem.data(), static_cast<int32_t>(pem.size())).ok()) return false;
        net::HttpLib::setInstance(&http);
        return startControlServer(process, ca);
    }
    ~ControlServerPeer() { net::HttpLib::setInstance(nullptr); }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(process.port()); }
    std::string command(const std::string& line, int timeoutMs = 10000) {
        return process.command(line, timeoutMs);
    }
    // Knows the device (keys given in hex), the account "QID-1"/"SQID-1" and
    // the authorisation catalogue of tests/data, with media under
    // "http://media"; false when any step is refused.
    bool serveCatalogue(const std::string& esn, const std::string& keyHex) {
        if (command(R"({"op": "device", "esn": ")" + esn + R"(", "kpe": ")" + keyHex + R"(", "kph": ")" +
                    keyHex + R"("})") != R"({"ok": true})")
            return false;
        if (command(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1"})") !=
            R"({"ok": true})")
            return false;
        std::istringstream answer(command(R"({"op": "catalogue", "path": ")" +
                                          testDataPath("authorize_catalogue.json") +
                                          R"(", "media": "http://media"})"));
        return base::Variant::fromJSON(answer)["ok"].boolValue();
    }

    TestCa ca;
    net::HttpLib http;
    PeerProcess process;
};

}  // namespace test
}  // namespace quorvex

#endif
