#include "SessionMessage.h"

#include <openssl/crypto.h>

#include <vector>

#include "CryptContext.h"
#include "TrelkError.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

std::vector<unsigned char> bytesOf(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

}  // namespace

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
