#include "DiffieHellman.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <climits>

#include "PemPassphrase.h"

namespace quorvex {
namespace crypto {

namespace {

const size_t kGroupSize = 128;  // bytes of the prime

using BigNumber = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

BigNumber keyNumber(const EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return BigNumber(number, BN_free);
}

// The group text in force: fixed by the first construction in the process.
const std::string& groupText(const std::string& requested) {
    static const std::string text = requested.empty() ? DiffieHellman::builtInGroup() : requested;
    return text;
}

std::shared_ptr<EVP_PKEY> readGroup(const std::string& text) {
    if (text.size() > INT_MAX) return nullptr;
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    if (bio == nullptr) return nullptr;
    EVP_PKEY* params = PEM_read_bio_Parameters(bio, nullptr);
    BIO_free(bio);
    if (params == nullptr || EVP_PKEY_get_base_id(params) != EVP_PKEY_DH) {
        EVP_PKEY_free(params);
        ERR_clear_error();
        return nullptr;
    }
    return std::shared_ptr<EVP_PKEY>(params, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> generateKey(const EVP_PKEY* params) {
    KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, const_cast<EVP_PKEY*>(params), nullptr),
                   EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1) {
        ERR_clear_error();
        return nullptr;
    }
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// The peer's public value as a key of our group.
std::shared_ptr<EVP_PKEY> peerKey(const EVP_PKEY* ours, const BIGNUM* peerValue) {
    const BigNumber p = keyNumber(ours, OSSL_PKEY_PARAM_FFC_P), g = keyNumber(ours, OSSL_PKEY_PARAM_FFC_G);
    if (!p || !g) return nullptr;
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                          OSSL_PARAM_BLD_free);
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PUB_KEY, peerValue) != 1)
        return nullptr;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(build.get()),
                                                                   OSSL_PARAM_free);
    KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

}  // namespace

const std::string& DiffieHellman::builtInGroup() {
    // The second Oakley group's 1024-bit safe prime with the generator 5.
    static const std::string pem =
        "-----BEGIN DH PARAMETERS-----\n"
        "MIGHAoGBAP//////////yQ/aoiFowjTExmKLgNwc0SkCTgiKZ8x0Agu+pjsTmyJR\n"
        "Sgh5jjQE3e+VGbPNOkMbMCsKbfJfFDdP4TVtbVHCReSFtXZiXn7G9ExC6aY37WsL\n"
        "/1y29Aa37e44a/taiZ+lrp8kEXxLH+ZJKGZR7OZTgf//////////AgEF\n"
        "-----END DH PARAMETERS-----\n";
    return pem;
}

DiffieHellman::DiffieHellman(const std::string& groupPem) : secret_(kGroupSize) {
    const std::shared_ptr<EVP_PKEY> group = readGroup(groupText(groupPem));
    if (group) dh_ = generateKey(group.get());
}

DiffieHellman::~DiffieHellman() {
    OPENSSL_cleanse(secret_.data(), secret_.size());
}

std::vector<unsigned char> DiffieHellman::getPublicKey() const {
    if (!dh_) return {};
    const BigNumber value = keyNumber(dh_.get(), OSSL_PKEY_PARAM_PUB_KEY);
    if (!value) return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(BN_num_bytes(value.get())));
    BN_bn2bin(value.get(), bytes.data());
    return bytes;
}

void DiffieHellman::computeSharedSecret(const std::vector<unsigned char>& peerPublicKey) {
    // Every agreement starts without a secret: a refused one must never
    // leave the previous agreement's secret for the keys derived next.
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secretComputed_ = false;
    if (!dh_ || peerPublicKey.size() > INT_MAX) return;
    const BigNumber peerValue(
        BN_bin2bn(peerPublicKey.data(), static_cast<int>(peerPublicKey.size()), nullptr), BN_free);
    if (!peerValue || EVP_PKEY_get_size(dh_.get()) != static_cast<int>(kGroupSize)) return;

    // Deriving checks the peer's value (1 < value < p - 1) before use.
    const std::shared_ptr<EVP_PKEY> peer = peerKey(dh_.get(), peerValue.get());
    KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, dh_.get(), nullptr), EVP_PKEY_CTX_free);
    std::vector<unsigned char> secret(kGroupSize);
    size_t length = secret.size();
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length > kGroupSize) {
        OPENSSL_cleanse(secret.data(), secret.size());
        ERR_clear_error();
        return;
    }
    OPENSSL_cleanse(secret_.data(), secret_.size());
    secret_.assign(secret.begin(), secret.begin() + static_cast<long>(length));
    OPENSSL_cleanse(secret.data(), secret.size());
    secretComputed_ = true;
}

std::vector<unsigned char> DiffieHellman::getSharedSecret() const {
    return secretComputed_ ? secret_ : std::vector<unsigned char>();
}

}  // namespace crypto
}  // namespace quorvex
