#include "CipherSpec.h"

#include "OpenSSLFailure.h"
#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

namespace {

using FetchedCipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

// Fetched once, so that starting a message does not look the cipher up in
// OpenSSL's provider store each time; released at exit after the
// specification that names it.
FetchedCipher fetchCipher(const char* name) {
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    if (cipher == nullptr) ZV_OPENSSL_FATAL(std::string("EVP_CIPHER_fetch(") + name + ")");
    return FetchedCipher(cipher, EVP_CIPHER_free);
}

}  // namespace

std::shared_ptr<const CipherAlgo> CipherAlgo::aes() {
    static const auto instance = std::make_shared<const CipherAlgo>("AES");
    return instance;
}

std::shared_ptr<const CipherAlgo> CipherAlgo::nullCipher() {
    static const auto instance = std::make_shared<const CipherAlgo>("NULL_CIPHER");
    return instance;
}

std::shared_ptr<const CipherMode> CipherMode::none() {
    static const auto instance = std::make_shared<const CipherMode>("NONE");
    return instance;
}

std::shared_ptr<const CipherMode> CipherMode::ecb() {
    static const auto instance = std::make_shared<const CipherMode>("ECB");
    return instance;
}

std::shared_ptr<const CipherMode> CipherMode::cbc() {
    static const auto instance = std::make_shared<const CipherMode>("CBC");
    return instance;
}

std::shared_ptr<const PaddingType> PaddingType::none() {
    static const auto instance = std::make_shared<const PaddingType>("NONE");
    return instance;
}

std::shared_ptr<const PaddingType> PaddingType::pkcs5() {
    static const auto instance = std::make_shared<const PaddingType>("PKCS5Padding");
    return instance;
}

CipherSpec::CipherSpec(int id, std::shared_ptr<const CipherAlgo> algo, std::shared_ptr<const CipherMode> mode,
                       std::shared_ptr<const PaddingType> padding, uint32_t keySize, uint32_t blockSize,
                       uint32_t ivSize, const EVP_CIPHER* cipher)
    : id(id),
      algo(std::move(algo)),
      mode(std::move(mode)),
      padding(std::move(padding)),
      keySize(keySize),
      blockSize(blockSize),
      ivSize(ivSize),
      cipher(cipher) {}

std::shared_ptr<const CipherSpec> CipherSpec::none() {
    static const auto instance = std::make_shared<const CipherSpec>(
        0, CipherAlgo::nullCipher(), CipherMode::none(), PaddingType::none(), 0, 0, 0, nullptr);
    return instance;
}

std::shared_ptr<const CipherSpec> CipherSpec::aes128Ecb() {
    static const FetchedCipher cipher = fetchCipher("AES-128-ECB");
    static const auto instance = std::make_shared<const CipherSpec>(
        1, CipherAlgo::aes(), CipherMode::ecb(), PaddingType::pkcs5(), 16, 16, 0, cipher.get());
    return instance;
}

std::shared_ptr<const CipherSpec> CipherSpec::aes128Cbc() {
    static const FetchedCipher cipher = fetchCipher("AES-128-CBC");
    static const auto instance = std::make_shared<const CipherSpec>(
        2, CipherAlgo::aes(), CipherMode::cbc(), PaddingType::pkcs5(), 16, 16, 16, cipher.get());
    return instance;
}

bool CipherSpec::operator==(const CipherSpec& other) const {
    return this == &other ||
           (algo == other.algo && mode == other.mode && padding == other.padding &&
            keySize == other.keySize && blockSize == other.blockSize && ivSize == other.ivSize);
}

std::string CipherSpec::toString() const {
    return "[CipherSpec:" + algo->name() + "_" + std::to_string(keySize * 8) + "_" + mode->toString() + "_" +
           padding->name() + "]";
}

std::string CipherSpec::toString(uint32_t indentLevel, uint32_t indentSize) const {
    const std::string prefix(size_t(indentLevel) * indentSize, ' ');
    const std::string inner = prefix + std::string(indentSize, ' ');
    return prefix + "CipherSpec (" + toString() + "):\n" +           //
           inner + "Cipher Algo:  " + algo->name() + "\n" +          //
           inner + "Cipher Mode:  " + mode->toString() + "\n" +      //
           inner + "Padding:  " + padding->name() + "\n" +           //
           inner + "Key Size:  " + std::to_string(keySize) + "\n" +  //
           inner + "Block Size:  " + std::to_string(blockSize) + "\n" + inner +
           "IV Size:  " + std::to_string(ivSize) + "\n";
}

std::string CipherSpec::toString(uint32_t indentLevel) const {
    return toString(indentLevel, PrintFormat::defaults().indentSize);
}

}  // namespace oxta
}  // namespace quorvex
