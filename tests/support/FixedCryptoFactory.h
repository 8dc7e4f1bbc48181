#ifndef QUORVEX_TEST_FIXEDCRYPTOFACTORY_H
#define QUORVEX_TEST_FIXEDCRYPTOFACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "Cipher.h"
#include "CryptoSigner.h"
#include "EncryptionType.h"
#include "ICryptoFactory.h"
#include "OpenSSLLib.h"
#include "OxtaContext.h"

namespace quorvex {
namespace test {

// A crypto factory that hands out the cipher and signer a test gives it and
// records what it was asked for; it keeps no keys. Header only.
class FixedCryptoFactory : public crypto::ICryptoFactory {
public:
    FixedCryptoFactory(std::shared_ptr<crypto::ICipherContext> cipher,
                       std::shared_ptr<crypto::ICryptoSigner> signer, int32_t identityType = 0)
        : contexts(std::move(cipher), std::move(signer)), identityType(identityType) {}

    Contexts createCryptoContexts(int cipherSpecId, const std::string& account) override {
        askedId = cipherSpecId;
        askedAccount = account;
        return contexts;
    }
    std::shared_ptr<crypto::IDiffieHellman> createDiffieHellman() override { return nullptr; }
    bool setTransientKeys(const std::string&, const std::shared_ptr<crypto::IDiffieHellman>&,
                          const std::vector<unsigned char>&) override {
        return false;
    }
    void clearTransientKeys() override {}
    bool storeAccountKeys(const std::string&, const std::shared_ptr<crypto::IDiffieHellman>&,
                          const std::vector<unsigned char>&) override {
        return false;
    }
    void clearAccountKeys(const std::string&) override {}
    int32_t getAuthenticationType() override { return identityType; }

    Contexts contexts;
    int32_t identityType;
    int askedId = -1;
    std::string askedAccount;
};

// OpenSSL seeded with fixed bytes and every encryption type allowed, once
// per process, for programs without a core library (fuzz targets); false
// when OpenSSL could not start.
inline bool initFixedCrypto() {
    static const bool ready = [] {
        if (!crypto::OpenSSLLib::init(std::vector<unsigned char>(64, 7)).ok()) return false;
        oxta::EncryptionType::initAllowed();
        return true;
    }();
    return ready;
}

// A message-security context of account "1" over a fixed factory: payloads
// in AES-128-CBC under the key, signatures HMAC-SHA256 under the HMAC key
// with the header "X-ESN: fuzz".
inline std::shared_ptr<oxta::OxtaContext> fixedKeyContext(const std::vector<unsigned char>& key,
                                                          const std::vector<unsigned char>& hmacKey) {
    return std::make_shared<oxta::OxtaContext>(
        std::make_shared<FixedCryptoFactory>(
            std::make_shared<oxta::SoftwareKeyCipher>(oxta::CipherSpec::aes128Cbc(), key),
            std::make_shared<crypto::CryptoSignerHmac>(crypto::HeaderList{{"X-ESN", "fuzz"}}, hmacKey)),
        "1");
}

}  // namespace test
}  // namespace quorvex

#endif
