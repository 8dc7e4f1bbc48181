#ifndef QUORVEX_OXTA_CIPHERSPEC_H
#define QUORVEX_OXTA_CIPHERSPEC_H

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {
namespace oxta {

// Named constants, one shared instance each, compared by identity: the
// mode NONE and the padding NONE are different objects of the same name.
class CipherAlgo {
public:
    explicit CipherAlgo(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<const CipherAlgo> aes();
    static std::shared_ptr<const CipherAlgo> nullCipher();
    std::string name() const { return name_; }

private:
    std::string name_;
};

class CipherMode {
public:
    explicit CipherMode(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<const CipherMode> none();
    static std::shared_ptr<const CipherMode> ecb();
    static std::shared_ptr<const CipherMode> cbc();
    std::string name() const { return name_; }
    std::string toString() const { return "[CipherMode:" + name_ + "]"; }

private:
    std::string name_;
};

class PaddingType {
public:
    explicit PaddingType(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<const PaddingType> none();
    static std::shared_ptr<const PaddingType> pkcs5();
    std::string name() const { return name_; }

private:
    std::string name_;
};

// One symmetric cipher configuration. The id (0 none, 1 AES-128-ECB,
// 2 AES-128-CBC) is also the version of the cipher envelope that uses it.
class CipherSpec {
public:
    CipherSpec(int id, std::shared_ptr<const CipherAlgo> algo, std::shared_ptr<const CipherMode> mode,
               std::shared_ptr<const PaddingType> padding, uint32_t keySize, uint32_t blockSize,
               uint32_t ivSize, const EVP_CIPHER* cipher);

    static std::shared_ptr<const CipherSpec> none();
    static std::shared_ptr<const CipherSpec> aes128Ecb();
    static std::shared_ptr<const CipherSpec> aes128Cbc();

    // Same constants and sizes; id and cipher take no part.
    bool operator==(const CipherSpec& other) const;
    bool operator!=(const CipherSpec& other) const { return !(*this == other); }

    // "[CipherSpec:AES_128_[CipherMode:CBC]_PKCS5Padding]"
    std::string toString() const;
    // Seven lines: a title and the six fields, indented.
    std::string toString(uint32_t indentLevel, uint32_t indentSize) const;
    std::string toString(uint32_t indentLevel) const;

    int id;
    std::shared_ptr<const CipherAlgo> algo;
    std::shared_ptr<const CipherMode> mode;
    std::shared_ptr<const PaddingType> padding;
    uint32_t keySize;          // bytes
    uint32_t blockSize;        // bytes
    uint32_t ivSize;           // bytes; 0 when the mode takes none
    const EVP_CIPHER* cipher;  // not owned; null for the empty specification
};

}  // namespace oxta
}  // namespace quorvex

#endif
