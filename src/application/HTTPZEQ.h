#ifndef QUORVEX_APPLICATION_HTTPZEQ_H
#define QUORVEX_APPLICATION_HTTPZEQ_H

#include <string>

namespace quorvex {
namespace application {
namespace http {

// The local HTTP bridge. Here its URL signing and its proxy's certificate
// authority. A signed URL carries "ZEQ_Time=" (seconds) and
// "&ZEQ_Signature=" (HMAC-SHA1 with the shared secret over everything
// before it, Base64, percent-encoded) as its last parameters. Any thread.
class HTTPZEQ {
public:
    enum Verification {
        Valid = 0,
        NoTime = 1,
        NoSignature = 2,
        BadSignature = 3,
        OutsideWindow = 4,
        SecretTooShort = 5,
    };
    static constexpr int kWindowSeconds = 5;

    // The URL unchanged for an empty secret.
    static std::string signUrl(const std::string& url, const std::string& secret);
    static std::string signature(const std::string& text, const std::string& secret);
    // One of Verification; the secret is never logged.
    static int verifySignature(const std::string& text, const std::string& secret);
    // As verifySignature at the given clocks (adjusted and system seconds).
    static int verifySignatureAt(const std::string& text, const std::string& secret, long long adjustedNow,
                                 long long systemNow);

    // The proxy CA's certificate file, the authority made or loaded first;
    // empty when it cannot be had.
    static std::string proxyCACertificatePath();
};

}  // namespace http
}  // namespace application
}  // namespace quorvex

#endif
