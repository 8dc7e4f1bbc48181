#include "SessionMessage.h"

#include <openssl/crypto.h>

#include <vector>

#include "CryptContext.h"
#include "PercentEncoding.h"
#include "TrelkError.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

const char kPlaceholder[] = "ciphertext=ciphertext";
const size_t kPlaceholderLength = sizeof kPlaceholder - 1;

}  // namespace

int buildSessionMessage(CryptContext& context, const std::string& requestBody, const std::string& message,
                        const std::string& plaintext, std::string* outgoing) {
    std::string body = requestBody;
    const size_t bodyAt = body.find(kPlaceholder);
    if (bodyAt == std::string::npos) return TrelkError_CiphertextInsertPos;
    const std::vector<unsigned char> sealed = context.encrypt(bytesOf(plaintext));
    if (sealed.empty()) return TrelkError_EncryptFailed;
    const std::string payload(sealed.begin(), sealed.end());
    body.replace(bodyAt, kPlaceholderLength, "ciphertext=" + payload);
    std::string authenticated = message;
    const size_t messageAt = authenticated.find(kPlaceholder);
    if (messageAt == std::string::npos) return TrelkError_CiphertextInsertPos;
    authenticated.replace(
        messageAt, kPlaceholderLength,
        "ciphertext=" + application::velmar::urlEncode(payload.data(), static_cast<int>(payload.size())));
    std::vector<unsigned char> mac;
    if (!context.hmac(mac, reinterpret_cast<const unsigned char*>(authenticated.data()),
                      authenticated.size()) ||
        mac.empty())
        return TrelkError_HmacFailed;
    body += "hmac=";
    body.append(mac.begin(), mac.end());
    body += "\r\n";
    *outgoing = std::move(body);
    return TrelkError_OK;
}

int processSessionMessage(TrelkInternal& core, CryptContext* context, const std::string& message,
                          const std::string& messageHmac, const std::string& ciphertext, std::string& hmacOut,
                          std::string& plaintextOut) {
    hmacOut.clear();
    plaintextOut.clear();
    if (!context) return TrelkError_BadCall;
    std::vector<unsigned char> computed;
    if (!context->hmac(computed, reinterpret_cast<const unsigned char*>(message.data()), message.size())) {
        core.reportError(TrelkError_HmacFailed);
        return TrelkError_HmacFailed;
    }
    hmacOut.assign(computed.begin(), computed.end());
    // The length of an HMAC text is no secret; its bytes are compared in a
    // time that does not depend on where they differ.
    if (messageHmac.size() != hmacOut.size() ||
        CRYPTO_memcmp(messageHmac.data(), hmacOut.data(), hmacOut.size()) != 0)
        return TrelkError_HmacFailed;
    const std::vector<unsigned char> plaintext = context->decrypt(bytesOf(ciphertext));
    plaintextOut.assign(plaintext.begin(), plaintext.end());
    return TrelkError_OK;
}

}  // namespace trelk
}  // namespace quorvex
