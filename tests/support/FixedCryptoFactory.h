#ifndef QUORVEX_TEST_FIXEDCRYPTOFACTORY_H
#define QUORVEX_TEST_FIXEDCRYPTOFACTORY_H

#include <memory>
#include <string>
#include <vector>

#include "ICryptoFactory.h"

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

}  // namespace test
}  // namespace quorvex

#endif
