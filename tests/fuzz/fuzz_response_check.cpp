// Feeds arbitrary responses to the checks a response goes through: the
// "X-HMAC" value against the body (the first byte gives the value's
// length, the rest is the body), then the body as a payload envelope of the
// message-security context. The check passes only for the body's own MAC;
// a payload that decodes is never longer than its envelope.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FixedCryptoFactory.h"
#include "FixedResponseStream.h"
#include "OxtaContext.h"

using namespace quorvex;

namespace {

const std::vector<unsigned char> kKey(16, 0x42);
const std::vector<unsigned char> kHmacKey(32, 0x24);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!test::initFixedCrypto() || size == 0) return 0;
    const size_t headerLength = std::min<size_t>(data[0], size - 1);
    const std::string header(reinterpret_cast<const char*>(data) + 1, headerLength);
    const std::string body(reinterpret_cast<const char*>(data) + 1 + headerLength, size - 1 - headerLength);

    const auto context = test::fixedKeyContext(kKey, kHmacKey);
    test::FixedResponseStream stream(test::FixedResponseStream::Headers{{"X-HMAC", header}}, body);
    std::string expected;
    if (!context->sign(expected, body).ok()) __builtin_trap();
    if (context->verifyResponse(body, stream).ok() != (header == expected)) __builtin_trap();
    test::FixedResponseStream none;
    if (context->verifyResponse(body, none).code() != ZVErr_Crypto_SignatureNotFound) __builtin_trap();

    const std::vector<unsigned char> payload =
        context->decrypt(std::vector<unsigned char>(body.begin(), body.end()));
    if (payload.size() > body.size()) __builtin_trap();
    return 0;
}
