#ifndef QUORVEX_TRELK_CRYPTCONTEXT_H
#define QUORVEX_TRELK_CRYPTCONTEXT_H

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace crypto {
class ICipherContext;
}
namespace oxta {
class CipherWrapper;
class HMAC;
}  // namespace oxta

namespace trelk {

// The keys of one pairing with a peer device and the three steps of its
// session messages: encrypt a plaintext into Base64 envelope text, decrypt
// such a text, and the Base64 HMAC-SHA256 text of a message. The envelope
// form is that of the process-wide current encryption type. No lock: one
// operation at a time per context (its owner serialises them); different
// contexts are independent.
class CryptContext {
public:
    // The context of a Base64 shared secret whose first 48 decoded bytes are
    // the HMAC key (32) and the cipher key (16); further bytes are ignored.
    // Null when the secret decodes to fewer than 48 bytes, or when there is
    // no current encryption type or its cipher is not AES-128: session
    // messages never go out unencrypted.
    static std::shared_ptr<CryptContext> create(const std::vector<unsigned char>& sharedSecret);
    ~CryptContext();
    CryptContext(const CryptContext&) = delete;
    CryptContext& operator=(const CryptContext&) = delete;

    // The Base64 envelope text with a fresh IV; empty when the wrapper
    // refused the data.
    std::vector<unsigned char> encrypt(const std::vector<unsigned char>& plaintext);
    // The same text added at the end of out; false, out as it was, when the
    // wrapper refused the data.
    bool encryptAppend(const unsigned char* plaintext, size_t length, std::string& out);
    // The plaintext of a Base64 envelope text; empty when the text does not
    // decode, is no envelope of an allowed type for this cipher, or does not
    // decrypt.
    std::vector<unsigned char> decrypt(const std::vector<unsigned char>& ciphertext);
    // out = the Base64 HMAC-SHA256 text (44 characters) of data; true.
    bool hmac(std::vector<unsigned char>& out, const std::vector<unsigned char>& data);
    bool hmac(std::vector<unsigned char>& out, const unsigned char* data, size_t length);
    // The same HMAC text of a message given in pieces, so that it need not be
    // put together first: hmacStart, hmacAdd for each piece, hmacFinish.
    void hmacStart();
    void hmacAdd(const void* data, size_t length);
    void hmacFinish(std::vector<unsigned char>& out);

private:
    CryptContext(std::shared_ptr<const oxta::CipherWrapper> wrapper,
                 std::shared_ptr<crypto::ICipherContext> cipher, std::shared_ptr<oxta::HMAC> hmac);

    std::shared_ptr<const oxta::CipherWrapper> m_wrapper;
    std::shared_ptr<crypto::ICipherContext> m_cipher;
    std::shared_ptr<oxta::HMAC> m_hmac;
    // The envelope of the message being encrypted, kept so that same-sized
    // messages allocate once.
    std::vector<unsigned char> m_envelope;
};

}  // namespace trelk
}  // namespace quorvex

#endif
