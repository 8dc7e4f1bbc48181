#ifndef QUORVEX_OXTA_TESTS_TESTCREDENTIALS_H
#define QUORVEX_OXTA_TESTS_TESTCREDENTIALS_H

#include <string>
#include <vector>

#include "HexText.h"

// Keys and certificates made at test time by the openssl command line and
// python3-cryptography, independent of the code under test.
namespace quorvex {
namespace oxta {
namespace testing {

struct KeyPair {
    std::string privatePem;  // unencrypted PKCS#8
    std::string publicPem;   // SubjectPublicKeyInfo
};

// Made once per process for each size.
const KeyPair& rsaKey(int bits);
// A P-256 key, made once.
const KeyPair& ecKey();

struct CertificateRequest {
    std::vector<std::string> commonNames;  // subject CN entries in order (none: no CN)
    long notBeforeSeconds = -86400;        // relative to now
    long notAfterSeconds = 86400;
    bool ecKey = false;  // otherwise a 1024-bit RSA key
};

struct Certificate {
    std::string pem;
    std::vector<unsigned char> der;
};

Certificate makeCertificate(const CertificateRequest& request);

std::vector<unsigned char> bytes(const std::string& text);
using test::fromHex;
using test::hex;

}  // namespace testing
}  // namespace oxta
}  // namespace quorvex

#endif
