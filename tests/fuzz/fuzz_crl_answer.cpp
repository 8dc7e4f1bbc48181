// Feeds arbitrary bytes to the CRL decoder of the revocation check as a
// download's body (PEM when both markers are present, DER otherwise), then
// validates the list against a fixed issuer and looks a fixed certificate
// up. Nothing may crash; a list the fuzzer made cannot carry the issuer's
// signature, so validation never succeeds, and a list that is not decoded
// never lists anything.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCertificates.h"
#include "X509Crl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCertificates& certs = FuzzCertificates::get();
    X509Crl crl("http://127.0.0.1/", 1);
    const bool decoded = crl.decode(std::string(reinterpret_cast<const char*>(data), size)).ok();
    if (crl.validate(X509Cert(certs.ca)).ok()) __builtin_trap();
    const quorvex::ZVErr listed = crl.checkCertificate(X509Cert(certs.leaf));
    if (!decoded && listed.code() != quorvex::ZVErr_SSLCrlOcsp) __builtin_trap();
    return 0;
}
