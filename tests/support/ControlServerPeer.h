#ifndef QUORVEX_TEST_CONTROLSERVERPEER_H
#define QUORVEX_TEST_CONTROLSERVERPEER_H

#include <string>

#include "PeerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"

namespace quorvex {
namespace test {

// Starts the control server of tests/peers over TLS with a loopback leaf of
// the CA, and writes the CA's certificate to the folder as "ca.pem", whose
// path caPath receives. False when either failed. Header only: the includer
// defines ZV_SOURCE_DIR.
inline bool startControlServer(PeerProcess& server, TestCa& ca, const TempDir& dir, std::string& caPath) {
    const TestCertificate certificate = ca.issueLoopback("control");
    if (!certificate.valid()) return false;
    caPath = dir.write("ca.pem", ca.certificate().certificatePem);
    return server.startPython(ZV_SOURCE_DIR "/tests/peers/control_server.py",
                              {"--cert", certificate.certificatePath, "--key", certificate.keyPath});
}

}  // namespace test
}  // namespace quorvex

#endif
