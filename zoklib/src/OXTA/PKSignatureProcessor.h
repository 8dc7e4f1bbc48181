#ifndef QUORVEX_OXTA_PKSIGNATUREPROCESSOR_H
#define QUORVEX_OXTA_PKSIGNATUREPROCESSOR_H

#include <memory>
#include <string>
#include <vector>

#include "Digester.h"
#include "PKSignature.h"
#include "PrivKey.h"
#include "PubKey.h"
#include "X509Cert.h"

namespace quorvex {
namespace oxta {

// Makes or checks one signature: construction starts the digest, then
// initSign or initVerify, update any number of times (data fed before the
// init counts too), then one sign or one verify.
class PKSignatureProcessor {
public:
    enum Mode { SignatureCreation = 0, SignatureVerification = 1, Uninitialized = 2 };

    explicit PKSignatureProcessor(std::shared_ptr<const PKSignatureAlgo> algo);
    virtual ~PKSignatureProcessor() = default;
    PKSignatureProcessor(const PKSignatureProcessor&) = delete;
    PKSignatureProcessor& operator=(const PKSignatureProcessor&) = delete;

    static std::unique_ptr<PKSignatureProcessor> create();  // sha1WithRsa
    static std::unique_ptr<PKSignatureProcessor> create(std::shared_ptr<const PKSignatureAlgo> algo);

    // The mode changes even when the key's algorithm does not match (false).
    virtual bool initSign(const std::shared_ptr<const PrivKey>& key);
    virtual bool initVerify(const std::shared_ptr<const PubKey>& key);
    bool initVerify(const X509Cert& certificate);
    virtual bool update(const std::vector<unsigned char>& bytes);
    virtual std::unique_ptr<PKSignature> sign();
    virtual bool verify(const std::shared_ptr<const PKSignature>& signature);

    int mode() const { return mode_; }
    static std::string modeName(int mode);

    static std::unique_ptr<PKSignature> signData(const std::shared_ptr<const PrivKey>& key,
                                                 const std::vector<unsigned char>& bytes);
    static bool verifyData(const std::shared_ptr<const PKSignature>& signature,
                           const std::shared_ptr<const PubKey>& key, const std::vector<unsigned char>& bytes);

private:
    // A public-key context over the key for PKCS#1 v1.5 with the digest.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> keyContext(EVP_PKEY* key, bool signing) const;

    std::shared_ptr<const PKSignatureAlgo> algo_;
    crypto::Digester digester_;
    int mode_ = Uninitialized;
    std::shared_ptr<const PubKey> pubKey_;
    std::shared_ptr<const PrivKey> privKey_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
