#ifndef QUORVEX_CRYPTO_DIFFIEHELLMAN_H
#define QUORVEX_CRYPTO_DIFFIEHELLMAN_H

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace crypto {

// The device's half of a Diffie-Hellman key agreement.
class IDiffieHellman {
public:
    virtual ~IDiffieHellman() = default;
    // From the peer's public value (big-endian, leading zeros allowed).
    virtual void computeSharedSecret(const std::vector<unsigned char>& peerPublicKey) = 0;
    // Big-endian without leading zeros; empty without a key pair.
    virtual std::vector<unsigned char> getPublicKey() const = 0;
    // The version of the key-exchange scheme.
    virtual int getVersion() const = 0;
};

// Generates a key pair over one fixed group when it is made. The group is
// fixed by the first construction in the process: its text, or the
// built-in 1024-bit group (generator 5) when the text is empty. The group
// is what the service's key exchange speaks, and cannot be changed here.
// No operation reports errors: failures show as an empty public value or
// an empty secret. One key exchange on one thread at a time.
class DiffieHellman : public IDiffieHellman {
public:
    explicit DiffieHellman(const std::string& groupPem);
    ~DiffieHellman() override;

    void computeSharedSecret(const std::vector<unsigned char>& peerPublicKey) override;
    std::vector<unsigned char> getPublicKey() const override;
    int getVersion() const override { return 1; }
    // The secret (big-endian, without leading zeros) of the last agreement;
    // empty before one and after one that was refused.
    std::vector<unsigned char> getSharedSecret() const;

    // The built-in group as PKCS #3 PEM text.
    static const std::string& builtInGroup();

private:
    std::shared_ptr<EVP_PKEY> dh_;
    bool secretComputed_ = false;
    std::vector<unsigned char> secret_;
};

}  // namespace crypto
}  // namespace quorvex

#endif
