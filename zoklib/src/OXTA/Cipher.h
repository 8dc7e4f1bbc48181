#ifndef QUORVEX_OXTA_CIPHER_H
#define QUORVEX_OXTA_CIPHER_H

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "CipherSpec.h"
#include "ICipherContext.h"

namespace quorvex {
namespace oxta {

// A cipher context under a fixed cipher specification.
class Cipher : public crypto::ICipherContext {
public:
    explicit Cipher(std::shared_ptr<const CipherSpec> spec) : spec_(std::move(spec)) {}
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;

    int getCipherSpecId() const override { return spec_->id; }

protected:
    const std::shared_ptr<const CipherSpec> spec_;
};

// Passes data through unchanged, so that callers without encryption need no
// second code path.
class NullCipher : public Cipher {
public:
    NullCipher() : Cipher(CipherSpec::none()) {}

    int initEncrypt(const std::vector<unsigned char>&) override { return 0; }
    int initDecrypt(const std::vector<unsigned char>&) override { return 0; }
    int update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) override;
    int final(std::vector<unsigned char>& out) override;
    int updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out) override;
    int finalAppend(std::vector<unsigned char>&) override { return 0; }
    int updateInto(const unsigned char* in, size_t length, unsigned char* out, size_t& produced) override;
    int finalInto(unsigned char*, size_t& produced) override {
        produced = 0;
        return 0;
    }
};

// An OpenSSL cipher with a key held in process memory. PKCS#7 padding is
// always on: encryption pads to whole blocks, decryption checks and removes
// the padding in final. The key length is checked at the start of every
// message; ECB takes no IV, CBC exactly ivSize bytes.
class SoftwareKeyCipher : public Cipher {
public:
    SoftwareKeyCipher(std::shared_ptr<const CipherSpec> spec, const std::vector<unsigned char>& key);
    SoftwareKeyCipher(std::shared_ptr<const CipherSpec> spec, const unsigned char* key, size_t length);
    ~SoftwareKeyCipher() override;

    int initEncrypt(const std::vector<unsigned char>& iv) override;
    int initDecrypt(const std::vector<unsigned char>& iv) override;
    int update(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) override;
    int final(std::vector<unsigned char>& out) override;
    int updateAppend(const unsigned char* in, size_t length, std::vector<unsigned char>& out) override;
    int finalAppend(std::vector<unsigned char>& out) override;
    int updateInto(const unsigned char* in, size_t length, unsigned char* out, size_t& produced) override;
    int finalInto(unsigned char* out, size_t& produced) override;

    // Start the OpenSSL context with the IV, or none.
    int initEncryptContext(const unsigned char* iv);
    int initDecryptContext(const unsigned char* iv);

private:
    enum { Encrypt = 0, Decrypt = 1 };
    int init(const std::vector<unsigned char>& iv, int direction);
    int initContext(const unsigned char* iv, int direction);

    int direction_ = Encrypt;
    static const int kNotKeyed = -1;
    // The direction whose key schedule ctx_ holds, or kNotKeyed.
    int keyedFor_ = kNotKeyed;
    EVP_CIPHER_CTX* ctx_;
    std::vector<unsigned char> key_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
