#include "OxtaContext.h"

#include "Base64.h"
#include "EncryptionType.h"
#include "Log.h"

namespace quorvex {
namespace oxta {

namespace {

// The envelope bytes of the calls on text, kept per thread: buffers of
// payload size allocated and freed on every call go back to the system
// between calls at large sizes, and every call would fault their pages in
// again. A buffer grown past kKeptCapacity is given back after its call.
struct Scratch {
    std::vector<unsigned char> envelope;
};

const size_t kKeptCapacity = 1024 * 1024;

Scratch& scratch() {
    thread_local Scratch buffers;
    return buffers;
}

void trim(std::vector<unsigned char>& buffer) {
    buffer.clear();
    if (buffer.capacity() > kKeptCapacity) std::vector<unsigned char>().swap(buffer);
}

}  // namespace

OxtaContext::OxtaContext(const std::shared_ptr<crypto::ICryptoFactory>& factory, const std::string& account)
    : factory_(factory), account_(account), wrapper_(EncryptionType::current_->wrapper()) {
    const crypto::ICryptoFactory::Contexts contexts =
        factory_->createCryptoContexts(wrapper_->cipherSpec()->id, account_);
    cipher_ = contexts.first;
    signer_ = contexts.second;
}

std::vector<unsigned char> OxtaContext::encrypt(const std::vector<unsigned char>& payload) {
    if (!cipher_) return {};
    const std::vector<unsigned char> envelope = wrapper_->wrap(payload, *cipher_);
    if (envelope.empty()) return {};
    return base::Base64::encodeBytes(envelope);
}

std::vector<unsigned char> OxtaContext::decrypt(const std::vector<unsigned char>& text) {
    if (!cipher_) return {};
    const std::vector<unsigned char> envelope = base::Base64::decodeBytes(text);
    if (envelope.empty()) return {};
    return CipherWrapper::unwrap(envelope.data(), envelope.size(), *cipher_);
}

bool OxtaContext::encrypt(const unsigned char* payload, size_t length, std::string& out) {
    out.clear();
    if (!cipher_) return false;
    std::vector<unsigned char>& envelope = scratch().envelope;
    const bool wrapped = wrapper_->wrapInto(payload, length, *cipher_, envelope) && !envelope.empty();
    if (wrapped) base::Base64::encodeTo(envelope.data(), envelope.size(), out);
    trim(envelope);
    return wrapped;
}

// Decrypted straight into out, over what it held before: no copy of the
// payload, and no clearing of bytes about to be written.
bool OxtaContext::decrypt(const unsigned char* text, size_t length, std::string& out) {
    if (!cipher_) {
        out.clear();
        return false;
    }
    std::vector<unsigned char>& envelope = scratch().envelope;
    base::Base64::decodeTo(text, length, envelope);
    const bool unwrapped =
        !envelope.empty() && CipherWrapper::unwrapInto(envelope.data(), envelope.size(), *cipher_, out);
    if (!unwrapped) out.clear();
    trim(envelope);
    return unwrapped;
}

ZVErr OxtaContext::encryptPayload(const std::vector<unsigned char>& payload, bool mayTravelInClear,
                                  std::vector<unsigned char>& out) {
    if (!cipher_) {
        if (mayTravelInClear) {
            out = payload;
            return ZVErr();
        }
        base::Log::error(
            TRACE_CRYPTO,
            "no payload cipher for account '%s' (identity type %d): the message is not sent in clear",
            account_.c_str(), factory_->getAuthenticationType());
        return ZVErr_NotAllowed;
    }
    std::vector<unsigned char> text = encrypt(payload);
    if (text.empty()) {
        base::Log::error(TRACE_CRYPTO, "encrypting the payload for account '%s' (identity type %d) failed",
                         account_.c_str(), factory_->getAuthenticationType());
        return ZVErr_Bad;
    }
    out.swap(text);
    return ZVErr();
}

ZVErr OxtaContext::signRequest(const std::string& body, net::IHttpStream::Request& request) {
    if (!signer_) return ZVErr_Uninitialized;
    return signer_->signRequest(body, request) == 0 ? ZVErr()
                                                    : ZVErr(ZVErr_Crypto_SignatureCalculationFailure);
}

ZVErr OxtaContext::verifyResponse(const std::string& body, net::IHttpStream& stream) {
    if (!signer_) return ZVErr_Uninitialized;
    switch (signer_->verifyResponse(body, stream)) {
        case 0:
            return ZVErr();
        case 1:
            return ZVErr_Crypto_SignatureNotFound;
        default:
            return ZVErr_Crypto_ValidationFailure;
    }
}

ZVErr OxtaContext::sign(std::string& output, const std::string& data) {
    if (!signer_) return ZVErr_Uninitialized;
    return signer_->sign(output, data) == 0 ? ZVErr() : ZVErr(ZVErr_Crypto_HmacCalculationFailure);
}

}  // namespace oxta
}  // namespace quorvex
