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
int processSessionMessage(TrelkInternal& core, CryptContext* context, const std::string& message,
                          const std::string& messageHmac, const std::string& ciphertext, std::string& hmacOut,
                          std::string& plaintextOut);

}  // namespace trelk
}  // namespace quorvex

#endif
