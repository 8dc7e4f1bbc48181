#ifndef QUORVEX_OXTA_OXTACONTEXT_H
#define QUORVEX_OXTA_OXTACONTEXT_H

#include <memory>
#include <string>
#include <vector>

#include "CipherWrapper.h"
#include "ICipherContext.h"
#include "ICryptoFactory.h"
#include "ICryptoSigner.h"
#include "IHttpStream.h"
#include "ZVErr.h"

namespace quorvex {
namespace oxta {

// What protects the messages of one exchange for one account: the envelope
// format of the encryption type in force when the context is built, and the
// cipher context and signer that the crypto factory chose for the account.
// Immutable after construction; one thread at a time (the cipher and the
// signer keep per-message state). The control protocol builds one per
// request.
class OxtaContext {
public:
    // account: the device account whose keys and ticket apply; empty or "0"
    // for none. The encryption types must have been set up.
    OxtaContext(const std::shared_ptr<crypto::ICryptoFactory>& factory, const std::string& account);

    // May be empty.
    std::shared_ptr<crypto::ICipherContext> getCipher() const { return cipher_; }

    // The Base64 text of the payload's envelope; empty on any failure,
    // without a cipher too.
    std::vector<unsigned char> encrypt(const std::vector<unsigned char>& payload);
    // The payload of a Base64 envelope text; empty on any failure.
    std::vector<unsigned char> decrypt(const std::vector<unsigned char>& text);
    // The same over a byte range, for callers that hold payloads as text:
    // the result goes into out (content replaced, storage reused), and the
    // envelope in between into buffers kept per thread. False, out empty,
    // on any failure, without a cipher too.
    bool encrypt(const unsigned char* payload, size_t length, std::string& out);
    bool decrypt(const unsigned char* text, size_t length, std::string& out);

    // The one way to prepare a message's payload: its encrypted form, or,
    // without a cipher, the payload as it is, but only for a message that may
    // travel in clear. ZVErr_NotAllowed (logged with the account and the
    // identity type) when there is no cipher and the message may not;
    // ZVErr_Bad (logged) when encryption fails. out is untouched on failure.
    ZVErr encryptPayload(const std::vector<unsigned char>& payload, bool mayTravelInClear,
                         std::vector<unsigned char>& out);

    // ZVErr_OK, ZVErr_Uninitialized without a signer, else
    // ZVErr_Crypto_SignatureCalculationFailure.
    ZVErr signRequest(const std::string& body, net::IHttpStream::Request& request);
    // ZVErr_OK, ZVErr_Uninitialized without a signer,
    // ZVErr_Crypto_SignatureNotFound without a signature header, else
    // ZVErr_Crypto_ValidationFailure.
    ZVErr verifyResponse(const std::string& body, net::IHttpStream& stream);
    // ZVErr_OK, ZVErr_Uninitialized without a signer, else
    // ZVErr_Crypto_HmacCalculationFailure.
    ZVErr sign(std::string& output, const std::string& data);

private:
    const std::shared_ptr<crypto::ICryptoFactory> factory_;
    const std::string account_;
    std::shared_ptr<const CipherWrapper> wrapper_;
    std::shared_ptr<crypto::ICipherContext> cipher_;
    std::shared_ptr<crypto::ICryptoSigner> signer_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
