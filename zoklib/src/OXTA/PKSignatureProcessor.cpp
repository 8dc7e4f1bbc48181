#include "PKSignatureProcessor.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "OpenSSLFailure.h"

namespace quorvex {
namespace oxta {

PKSignatureProcessor::PKSignatureProcessor(std::shared_ptr<const PKSignatureAlgo> algo)
    : algo_(std::move(algo)), digester_(algo_->digest()) {
    digester_.init();
}

std::unique_ptr<PKSignatureProcessor> PKSignatureProcessor::create() {
    return create(PKSignatureAlgo::sha1WithRsa());
}

std::unique_ptr<PKSignatureProcessor> PKSignatureProcessor::create(
    std::shared_ptr<const PKSignatureAlgo> algo) {
    return std::unique_ptr<PKSignatureProcessor>(new PKSignatureProcessor(std::move(algo)));
}

bool PKSignatureProcessor::initSign(const std::shared_ptr<const PrivKey>& key) {
    if (!key) return false;
    mode_ = SignatureCreation;
    const auto keyAlgo = key->getAlgo();
    if (!keyAlgo || keyAlgo != algo_->keyAlgo()) return false;
    privKey_ = std::make_shared<const PrivKey>(*key);
    pubKey_.reset();
    return true;
}

bool PKSignatureProcessor::initVerify(const std::shared_ptr<const PubKey>& key) {
    if (!key) return false;
    mode_ = SignatureVerification;
    const auto keyAlgo = key->getAlgo();
    if (!keyAlgo || keyAlgo != algo_->keyAlgo()) return false;
    pubKey_ = std::make_shared<const PubKey>(*key);
    privKey_.reset();
    return true;
}

bool PKSignatureProcessor::initVerify(const X509Cert& certificate) {
    std::shared_ptr<const PubKey> key = certificate.getPubKey();
    if (!key) return false;
    return initVerify(key);
}

bool PKSignatureProcessor::update(const std::vector<unsigned char>& bytes) {
    return digester_.update(bytes);
}

std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> PKSignatureProcessor::keyContext(
    EVP_PKEY* key, bool signing) const {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx) ZV_OPENSSL_FATAL("EVP_PKEY_CTX_new()");
    if ((signing ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), algo_->digest()->md) != 1)
        ZV_OPENSSL_FATAL("EVP_PKEY_sign_init()/EVP_PKEY_verify_init() in PKSignatureProcessor");
    return ctx;
}

std::unique_ptr<PKSignature> PKSignatureProcessor::sign() {
    if (mode_ != SignatureCreation) return nullptr;
    if (!privKey_ || privKey_->opensslKey()->get() == nullptr) return nullptr;
    const std::vector<unsigned char> digest = digester_.final();
    if (algo_->keyAlgo() != PKAlgo::rsa()) return nullptr;
    const std::shared_ptr<EVP_PKEY> rsa = privKey_->opensslKey()->rsaKey();
    if (!rsa) return nullptr;

    const auto ctx = keyContext(rsa.get(), true);
    size_t length = 0;
    if (EVP_PKEY_sign(ctx.get(), nullptr, &length, digest.data(), digest.size()) != 1)
        ZV_OPENSSL_FATAL("EVP_PKEY_sign() in PKSignatureProcessor::sign()");
    std::vector<unsigned char> signature(length);
    if (EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1)
        ZV_OPENSSL_FATAL("EVP_PKEY_sign() in PKSignatureProcessor::sign()");
    signature.resize(length);
    return PKSignature::create(signature, algo_);
}

bool PKSignatureProcessor::verify(const std::shared_ptr<const PKSignature>& signature) {
    if (mode_ != SignatureVerification || !signature) return false;
    if (!pubKey_ || pubKey_->opensslKey()->get() == nullptr) return false;
    const std::vector<unsigned char> raw = signature->getSignature();
    const std::vector<unsigned char> digest = digester_.final();
    if (algo_->keyAlgo() != PKAlgo::rsa()) return false;
    const std::shared_ptr<EVP_PKEY> rsa = pubKey_->opensslKey()->rsaKey();
    if (!rsa) return false;

    const auto ctx = keyContext(rsa.get(), false);
    const bool valid = EVP_PKEY_verify(ctx.get(), raw.data(), raw.size(), digest.data(), digest.size()) == 1;
    if (!valid) ERR_clear_error();  // a signature that does not match is an answer, not a fault
    return valid;
}

std::string PKSignatureProcessor::modeName(int mode) {
    switch (mode) {
        case SignatureCreation:
            return "Signature Creation";
        case SignatureVerification:
            return "Signature Verification";
        case Uninitialized:
            return "Uninitialized";
        default:
            return "Unknown signature mode";
    }
}

std::unique_ptr<PKSignature> PKSignatureProcessor::signData(const std::shared_ptr<const PrivKey>& key,
                                                            const std::vector<unsigned char>& bytes) {
    if (!key || key->getAlgo() != PKAlgo::rsa()) return nullptr;
    const auto processor = create(PKSignatureAlgo::sha1WithRsa());
    if (!processor->initSign(key)) return nullptr;
    processor->update(bytes);
    return processor->sign();
}

bool PKSignatureProcessor::verifyData(const std::shared_ptr<const PKSignature>& signature,
                                      const std::shared_ptr<const PubKey>& key,
                                      const std::vector<unsigned char>& bytes) {
    if (!signature) return false;
    const auto processor = create(signature->getAlgo());
    if (!processor->initVerify(key)) return false;
    processor->update(bytes);
    return processor->verify(signature);
}

}  // namespace oxta
}  // namespace quorvex
