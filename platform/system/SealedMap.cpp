#include "SealedMap.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <memory>

namespace quorvex {
namespace platform {

namespace {

const char kMagic[] = "ZVSM";
const unsigned char kVersion = 1;
const size_t kHeaderSize = 5;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;

typedef std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> CipherContext;

void putUInt32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool getUInt32(const std::string& bytes, size_t& pos, uint32_t& value) {
    if (bytes.size() - pos < 4) return false;
    value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
    pos += 4;
    return true;
}

bool getText(const std::string& bytes, size_t& pos, std::string& text) {
    uint32_t length = 0;
    if (!getUInt32(bytes, pos, length) || length > bytes.size() - pos) return false;
    text.assign(bytes, pos, length);
    pos += length;
    return true;
}

bool fillRandom(unsigned char* buffer, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const unsigned char* bytesOf(const std::string& text, size_t offset = 0) {
    return reinterpret_cast<const unsigned char*>(text.data()) + offset;
}

}  // namespace

std::string SealedMap::encodeEntries(const Map& map) {
    std::string bytes;
    putUInt32(bytes, static_cast<uint32_t>(map.size()));
    for (const auto& entry : map) {
        putUInt32(bytes, static_cast<uint32_t>(entry.first.size()));
        bytes += entry.first;
        putUInt32(bytes, static_cast<uint32_t>(entry.second.size()));
        bytes += entry.second;
    }
    return bytes;
}

bool SealedMap::decodeEntries(const std::string& bytes, Map& map) {
    map.clear();
    size_t pos = 0;
    uint32_t count = 0;
    if (!getUInt32(bytes, pos, count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string key;
        std::string value;
        if (!getText(bytes, pos, key) || !getText(bytes, pos, value)) return false;
        if (!map.empty() && !(map.rbegin()->first < key)) return false;
        map.emplace_hint(map.end(), std::move(key), std::move(value));
    }
    return pos == bytes.size();
}

bool SealedMap::seal(const Map& map, const std::vector<unsigned char>& key, std::string& sealed) {
    if (key.size() != KeySize) return false;
    const std::string plain = encodeEntries(map);
    sealed.assign(kMagic, 4);
    sealed.push_back(static_cast<char>(kVersion));
    unsigned char nonce[kNonceSize];
    if (!fillRandom(nonce, sizeof nonce)) return false;
    sealed.append(reinterpret_cast<const char*>(nonce), sizeof nonce);

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytesOf(sealed), kHeaderSize) != 1)
        return false;
    const size_t start = sealed.size();
    sealed.resize(start + plain.size() + kTagSize);
    unsigned char* out = reinterpret_cast<unsigned char*>(&sealed[start]);
    int written = 0;
    int last = 0;
    if (EVP_EncryptUpdate(ctx.get(), out, &written, bytesOf(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out + written, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + written + last) != 1)
        return false;
    sealed.resize(start + written + last + kTagSize);
    return true;
}

bool SealedMap::unseal(const std::string& sealed, const std::vector<unsigned char>& key, Map& map) {
    map.clear();
    if (key.size() != KeySize || sealed.size() < kHeaderSize + kNonceSize + kTagSize ||
        sealed.compare(0, 4, kMagic) != 0 || static_cast<unsigned char>(sealed[4]) != kVersion)
        return false;
    const size_t start = kHeaderSize + kNonceSize;
    const size_t cipherLength = sealed.size() - start - kTagSize;
    std::string tag = sealed.substr(sealed.size() - kTagSize);

    CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytesOf(sealed, kHeaderSize)) !=
            1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(sealed), kHeaderSize) != 1)
        return false;
    std::string plain(cipherLength + kTagSize, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(&plain[0]);
    int written = 0;
    int last = 0;
    if (EVP_DecryptUpdate(ctx.get(), out, &written, bytesOf(sealed, start), static_cast<int>(cipherLength)) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, &tag[0]) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + written, &last) != 1) {
        OPENSSL_cleanse(&plain[0], plain.size());
        return false;
    }
    plain.resize(static_cast<size_t>(written + last));
    const bool decoded = decodeEntries(plain, map);
    OPENSSL_cleanse(&plain[0], plain.size());
    return decoded;
}

}  // namespace platform
}  // namespace quorvex
