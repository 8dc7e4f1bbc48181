#ifndef QUORVEX_TEST_TESTCERTIFICATES_H
#define QUORVEX_TEST_TESTCERTIFICATES_H

#include <ctime>
#include <string>
#include <vector>

#include "TempDir.h"

namespace quorvex {
namespace test {

// A certificate and its private key, as files and as PEM text.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
    std::string certificatePem;
    std::string keyPem;
    bool valid() const { return !certificatePem.empty(); }
};

// A certificate authority made at test time with the openssl command line,
// independent of the code under test, with its files in a folder of its own
// that goes with it. It issues leaf certificates for TLS peers and clients:
// any names, any validity window (in the past, the future or now), server or
// client use, chosen serial numbers. Keys are P-256 unless a leaf asks for
// RSA, and may be stored encrypted under a pass phrase. Its own validity runs from 2000 to 2049, so a
// leaf is judged by its own dates whatever clock a test sets. Two
// authorities do not trust each other: a leaf of one is "unknown CA" to a
// client that trusts the other.
class TestCa {
public:
    struct Leaf {
        std::string commonName;
        std::vector<std::string> dnsNames;
        std::vector<std::string> ipAddresses;
        // Seconds since the epoch; 0 means a day before now and a day after.
        time_t notBefore = 0;
        time_t notAfter = 0;
        // openssl's extendedKeyUsage text: "serverAuth", "clientAuth", or both.
        std::string extendedKeyUsage = "serverAuth";
        // An RSA key of this size instead of P-256 (0).
        int rsaBits = 0;
        // The serial number in hex ("1122334455667788"); empty: the next one.
        std::string serialHex = "";
        // The key file encrypted (AES-256) under this pass phrase; empty: plain.
        std::string keyPassphrase = "";
    };

    explicit TestCa(const std::string& commonName = "Quorvex Test CA");
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The authority itself; invalid when openssl failed.
    const TestCertificate& certificate() const { return m_certificate; }
    // fileStem names the files (<stem>.pem, <stem>.key); an invalid result
    // when openssl failed.
    TestCertificate issue(const std::string& fileStem, const Leaf& leaf);
    // A server leaf for the name (also its common name), valid from a day
    // before now to a day after.
    TestCertificate issueServer(const std::string& dnsName);
    // A server leaf for the loopback address 127.0.0.1, as local peers need.
    TestCertificate issueLoopback(const std::string& fileStem);

    // "YYYYMMDDHHMMSSZ" in UTC, openssl's date format.
    static std::string dateText(time_t when);

private:
    std::string path(const std::string& name) const { return m_dir.path() + "/" + name; }
    // A new key (P-256, or RSA of rsaBits) and a certificate request for the
    // common name.
    bool request(const std::string& stem, const std::string& commonName, int rsaBits = 0);
    TestCertificate read(const std::string& stem) const;

    TempDir m_dir;
    TestCertificate m_certificate;
};

}  // namespace test
}  // namespace quorvex

#endif
