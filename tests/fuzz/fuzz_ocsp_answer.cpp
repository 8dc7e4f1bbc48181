// Feeds arbitrary bytes to the OCSP answer path as a responder's body: the
// DER decoding the POST makes, the responder look-up, validation against a
// fixed issuer, the responder relation and the status and time rules. A
// fuzzed answer cannot carry the issuer's signature, so it never validates
// and never yields "good" through validation.
#include <openssl/ocsp.h>

#include <cstddef>
#include <cstdint>

#include "FuzzCertificates.h"
#include "X509Ocsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCertificates& certs = FuzzCertificates::get();
    const unsigned char* in = data;
    OCSP_RESPONSE* response = d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(size));
    OcspExchange exchange("http://127.0.0.1/", 1);
    if (!acceptOcspResponse(exchange, response, X509Cert(certs.ca)).ok()) return 0;
    exchange.request = OCSP_REQUEST_new();
    exchange.certId = OCSP_cert_to_id(nullptr, certs.leaf, certs.ca);
    OCSP_request_add0_id(exchange.request, exchange.certId);
    OCSP_request_add1_nonce(exchange.request, nullptr, -1);
    if (validateOcspResponse(exchange, X509Cert(certs.ca), {}).ok()) __builtin_trap();
    bool needsCheck = true;
    checkOcspResponder(exchange, X509Cert(certs.ca), needsCheck);
    checkOcspCertStatus(exchange);
    return 0;
}
