#ifndef QUORVEX_TRELK_TESTS_SESSIONPEER_H
#define QUORVEX_TRELK_TESTS_SESSIONPEER_H

#include <string>
#include <vector>

#include "Base64.h"
#include "ProcessRunner.h"
#include "TestPaths.h"

namespace quorvex {
namespace trelk {
namespace test_peer {

// The pairing secret of the tests: 52 bytes, so the split has spare bytes.
inline const std::string& secret() {
    static const std::string text =
        base::Base64::encode(std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOP", 52));
    return text;
}

inline test::CommandResult sessionCrypto(const std::string& op, const std::string& input) {
    return test::runCommand({ZV_PYTHON3, test::sourcePath("tests/peers/session_crypto.py"), op, secret()},
                            input);
}

// What the peer (tests/peers/session_crypto.py, sharing nothing with ours)
// seals: the Base64 payload, its message "ciphertext=<URL-encoded payload>"
// and that message's HMAC text.
struct Sealed {
    std::string payload, message, hmac;
};

inline Sealed seal(const std::string& plaintext) {
    const test::CommandResult result = sessionCrypto("seal", plaintext);
    Sealed sealed;
    std::vector<std::string*> fields{&sealed.payload, &sealed.message, &sealed.hmac};
    size_t start = 0;
    for (std::string* field : fields) {
        const size_t end = result.output.find('\n', start);
        if (end == std::string::npos) break;
        *field = result.output.substr(start, end - start);
        start = end + 1;
    }
    return sealed;
}

// The HMAC text the peer computes over a text.
inline std::string hmacOf(const std::string& text) {
    return sessionCrypto("hmac", text).output;
}

// The hex of the plaintext a payload opens to at the peer.
inline std::string open(const std::string& payload) {
    const test::CommandResult result = sessionCrypto("open", payload);
    return result.exitCode == 0 ? result.output : "does not open";
}

// A Base64 payload as the message template carries it: the three Base64
// characters that are not kept by URL encoding, escaped.
inline std::string urlEncodedPayload(const std::string& payload) {
    std::string encoded;
    for (char ch : payload)
        encoded += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    return encoded;
}

}  // namespace test_peer
}  // namespace trelk
}  // namespace quorvex

#endif
