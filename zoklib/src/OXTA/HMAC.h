#ifndef QUORVEX_OXTA_HMAC_H
#define QUORVEX_OXTA_HMAC_H

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "Digester.h"

namespace quorvex {
namespace oxta {

// A keyed message authentication code, HMAC-SHA-256 unless another digest
// is given. Holds one running MAC: update, final, then reset (or
// computeBase64, which resets first). One thread at a time.
class HMAC {
public:
    explicit HMAC(const std::vector<unsigned char>& key);
    HMAC(const std::vector<unsigned char>& key, std::shared_ptr<const crypto::DigestAlgo> digest);
    ~HMAC();
    HMAC(const HMAC&) = delete;
    HMAC& operator=(const HMAC&) = delete;

    void update(const unsigned char* bytes, size_t length);
    void update(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> final();
    // Starts a new MAC with the same key and digest.
    void reset();
    // Sets the MAC state up afresh from the key and the digest.
    void init();
    // reset, update, final: the MAC as Base64 text characters.
    std::vector<unsigned char> computeBase64(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> computeBase64(const unsigned char* bytes, size_t length);

private:
    std::vector<unsigned char> key_;
    std::shared_ptr<const crypto::DigestAlgo> digest_;
    EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace oxta
}  // namespace quorvex

#endif
