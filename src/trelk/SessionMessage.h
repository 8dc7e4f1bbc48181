#ifndef QUORVEX_TRELK_SESSIONMESSAGE_H
#define QUORVEX_TRELK_SESSIONMESSAGE_H

#include <string>

namespace quorvex {
namespace trelk {

class CryptContext;
class TrelkInternal;

// Checks a received session message and opens its payload: hmacOut is the
// HMAC text of message under the context's key. When messageHmac is that
// text (compared in constant time), plaintextOut is the decrypted
// ciphertext (empty when it does not decrypt) and the result 0; otherwise
// plaintextOut stays empty and the result is TrelkError_HmacFailed. A
// missing context is TrelkError_BadCall. Needs no initialised core: the core
// is only where an HMAC failure is reported.
// The outgoing form of a session message: the body template with its first
// "ciphertext=ciphertext" replaced by "ciphertext=" and the Base64 payload,
// then "hmac=", the HMAC text of the message template (its first
// placeholder replaced by "ciphertext=" and the URL-encoded payload) and
// CR LF. TrelkError_OK with *outgoing set, or TrelkError_CiphertextInsertPos
// (a template without the placeholder), TrelkError_EncryptFailed or
// TrelkError_HmacFailed.
int buildSessionMessage(CryptContext& context, const std::string& requestBody, const std::string& message,
                        const std::string& plaintext, std::string* outgoing);

int processSessionMessage(TrelkInternal& core, CryptContext* context, const std::string& message,
                          const std::string& messageHmac, const std::string& ciphertext, std::string& hmacOut,
                          std::string& plaintextOut);

}  // namespace trelk
}  // namespace quorvex

#endif
