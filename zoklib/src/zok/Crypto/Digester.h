#ifndef QUORVEX_CRYPTO_DIGESTER_H
#define QUORVEX_CRYPTO_DIGESTER_H

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace crypto {

// One message-digest algorithm of OpenSSL. Every accessor call makes a new
// object; they are immutable and may be shared between threads.
class DigestAlgo {
public:
    DigestAlgo(std::string name, int nid, const EVP_MD* md);

    static std::shared_ptr<DigestAlgo> sha1();
    static std::shared_ptr<DigestAlgo> sha224();
    static std::shared_ptr<DigestAlgo> sha256();
    static std::shared_ptr<DigestAlgo> sha384();
    static std::shared_ptr<DigestAlgo> sha512();

    std::string name;
    int nid;           // OpenSSL's object identifier, where OpenSSL wants the digest type
    const EVP_MD* md;  // not owned
};

// A digest over data fed in pieces: init, any number of update, final.
// OpenSSL failing here means OpenSSL itself is broken: the process ends
// with the failure report. One thread at a time.
class Digester {
public:
    explicit Digester(std::shared_ptr<const DigestAlgo> algo);
    ~Digester();
    Digester(const Digester&) = delete;
    Digester& operator=(const Digester&) = delete;

    void init();
    bool update(const std::vector<unsigned char>& bytes);
    bool update(const unsigned char* bytes, size_t length);
    bool update(const std::string& text);
    std::vector<unsigned char> final();

private:
    std::shared_ptr<const DigestAlgo> algo_;
    EVP_MD_CTX* ctx_;
};

}  // namespace crypto
}  // namespace quorvex

#endif
