#ifndef QUORVEX_TEST_CONTROLSERVERPEER_H
#define QUORVEX_TEST_CONTROLSERVERPEER_H

#include <ctime>
#include <string>

#include "HttpLib.h"
#include "PeerProcess.h"
#include "TestCertificates.h"
#include "Time.h"

namespace quorvex {
namespace test {

// The python control server (tests/peers/control_server.py) over TLS with a
// leaf of the test CA for the loopback address, and the network stack set to
// trust that CA and to judge certificates by the machine's clock. Its URL is
// "https://127.0.0.1:" + port; the stack's instance is cleared on
// destruction. Header only.
class ControlServerPeer {
public:
    // False when the server could not start.
    bool start(const std::string& sourceDir) {
        base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
        const std::string& pem = ca.certificate().certificatePem;
        if (!http.init(pem.data(), static_cast<int32_t>(pem.size())).ok()) return false;
        net::HttpLib::setInstance(&http);
        TestCa::Leaf leaf;
        leaf.commonName = "127.0.0.1";
        leaf.ipAddresses = {"127.0.0.1"};
        const TestCertificate certificate = ca.issue("control", leaf);
        return certificate.valid() &&
               process.startPython(sourceDir + "/tests/peers/control_server.py",
                                   {"--cert", certificate.certificatePath, "--key", certificate.keyPath});
    }
    ~ControlServerPeer() { net::HttpLib::setInstance(nullptr); }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(process.port()); }
    std::string command(const std::string& line, int timeoutMs = 10000) {
        return process.command(line, timeoutMs);
    }

    TestCa ca;
    net::HttpLib http;
    PeerProcess process;
};

}  // namespace test
}  // namespace quorvex

#endif
