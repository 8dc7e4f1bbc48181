#include "SessionMessage.h"

#include <openssl/crypto.h>

#include <algorithm>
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
// The placeholder's "ciphertext=", which stays.
const size_t kPrefixLength = sizeof "ciphertext=" - 1;
// Payload bytes URL-encoded at a time into a buffer on the stack.
const size_t kEncodePiece = 1024;

}  // namespace

int buildSessionMessage(CryptContext& context, const std::string& requestBody, const std::string& message,
                        const std::string& plaintext, std::string* outgoing) {
    const size_t bodyAt = requestBody.find(kPlaceholder);
    if (bodyAt == std::string::npos) return TrelkError_CiphertextInsertPos;
    // The body is written once, in room for the Base64 envelope (the
    // plaintext padded, with its version, IV and length fields) and the HMAC.
    std::string body;
    body.reserve(requestBody.size() + (plaintext.size() + 96) / 3 * 4 + 64);
    body.append(requestBody, 0, bodyAt + kPrefixLength);
    const size_t payloadAt = body.size();
    if (!context.encryptAppend(reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                               body))
        return TrelkError_EncryptFailed;
    const size_t payloadLength = body.size() - payloadAt;
    const size_t messageAt = message.find(kPlaceholder);
    if (messageAt == std::string::npos) return TrelkError_CiphertextInsertPos;

    // The HMAC is of the message with the URL-encoded payload in place of the
    // placeholder, fed in pieces rather than put together.
    context.hmacStart();
    context.hmacAdd(message.data(), messageAt + kPrefixLength);
    char encoded[3 * kEncodePiece];
    for (size_t at = 0; at < payloadLength; at += kEncodePiece) {
        const size_t piece = std::min(kEncodePiece, payloadLength - at);
        context.hmacAdd(
            encoded,
            base::percentEncodeInto(
                encoded, reinterpret_cast<const unsigned char*>(body.data()) + payloadAt + at, piece));
    }
    const size_t tailAt = messageAt + kPlaceholderLength;
    context.hmacAdd(message.data() + tailAt, message.size() - tailAt);
    std::vector<unsigned char> mac;
    context.hmacFinish(mac);
    if (mac.empty()) return TrelkError_HmacFailed;

    body.append(requestBody, bodyAt + kPlaceholderLength, std::string::npos);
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
