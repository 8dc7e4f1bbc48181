#include "DiskStoreFiles.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "HMAC.h"
#include "Log.h"

namespace quorvex {
namespace config {

namespace {

const char kVersion[] = "v1.2";
const unsigned char kFixedIv[] = "_TKRW_VAULTBLOCK";
const size_t kAesBlock = 16;

void putUInt32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads the fields of a byte string front to back; every read fails once
// the string is exhausted.
class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}

    bool bytes(size_t length, std::string& out) {
        if (length > m_bytes.size() - m_pos) return false;
        out.assign(m_bytes, m_pos, length);
        m_pos += length;
        return true;
    }
    bool uint32(uint32_t& value) {
        std::string raw;
        if (!bytes(4, raw)) return false;
        value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(raw[i]);
        return true;
    }
    size_t position() const { return m_pos; }

private:
    const std::string& m_bytes;
    size_t m_pos = 0;
};

// Length check first, then a comparison whose time does not depend on where
// the bytes differ.
bool sameSignature(const std::string& stored, const std::string& computed) {
    return stored.size() == computed.size() &&
           CRYPTO_memcmp(stored.data(), computed.data(), stored.size()) == 0;
}

}  // namespace

bool DiskStoreFiles::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string DiskStoreFiles::sign(const char* bytes, size_t length, const std::vector<unsigned char>& key) {
    oxta::HMAC hmac(key);
    hmac.update(reinterpret_cast<const unsigned char*>(bytes), length);
    const std::vector<unsigned char> mac = hmac.final();
    return std::string(mac.begin(), mac.end());
}

std::string DiskStoreFiles::writeManifest(const std::vector<ContextRecord>& contexts,
                                          const std::vector<unsigned char>& key) {
    std::string file;
    std::string signedBytes;
    auto field = [&](const std::string& bytes) {
        file += bytes;
        signedBytes += bytes;
    };
    field(kVersion);
    std::string count;
    putUInt32(count, static_cast<uint32_t>(contexts.size()));
    field(count);
    for (const ContextRecord& context : contexts) {
        putUInt32(file, static_cast<uint32_t>(context.name.size()));
        field(context.name);
        field(std::string(1, context.signature ? 1 : 0));
        field(std::string(1, context.encryption ? 1 : 0));
        std::string size;
        putUInt32(size, static_cast<uint32_t>(context.size));
        field(size);
    }
    const std::string signature = sign(signedBytes.data(), signedBytes.size(), key);
    putUInt32(file, static_cast<uint32_t>(signature.size()));
    file += signature;
    return file;
}

DiskStoreFiles::Result DiskStoreFiles::readManifest(const std::string& bytes,
                                                    const std::vector<unsigned char>& key,
                                                    std::vector<ContextRecord>& contexts) {
    contexts.clear();
    Reader reader(bytes);
    std::string version;
    if (!reader.bytes(4, version)) return Damaged;
    if (version != kVersion) return IncompatibleVersion;
    uint32_t count = 0;
    if (!reader.uint32(count)) return Damaged;
    if (count > MaxContexts) return Damaged;

    std::string signedBytes = bytes.substr(0, reader.position());
    for (uint32_t i = 0; i < count; ++i) {
        ContextRecord context;
        uint32_t nameLength = 0;
        std::string flags;
        uint32_t size = 0;
        if (!reader.uint32(nameLength) || !reader.bytes(nameLength, context.name) ||
            !reader.bytes(2, flags) || !reader.uint32(size))
            return Damaged;
        if (!isPlainFileName(context.name)) return Damaged;
        context.signature = flags[0] != 0;
        context.encryption = flags[1] != 0;
        context.size = static_cast<int32_t>(size);
        signedBytes += bytes.substr(reader.position() - 4 - 2 - nameLength, nameLength + 2 + 4);
        contexts.push_back(context);
    }

    uint32_t signatureLength = 0;
    if (!reader.uint32(signatureLength)) return Damaged;
    if (signatureLength > MaxSignatureSize) return UnexpectedSignatureSize;
    std::string signature;
    if (!reader.bytes(signatureLength, signature)) return Damaged;
    if (!sameSignature(signature, sign(signedBytes.data(), signedBytes.size(), key)))
        return SignatureMismatch;
    return Ok;
}

bool DiskStoreFiles::crypt(bool encrypt, const char* in, size_t length, const std::vector<unsigned char>& key,
                           std::string& out) {
    const char* const direction = encrypt ? "Encrypt" : "Decrypt";
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    if (!ctx || key.size() != KeySize ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), kFixedIv, encrypt ? 1 : 0) !=
            1) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - EVP_%sInit_ex() failed", direction);
        return false;
    }
    const size_t start = out.size();
    out.resize(start + length + kAesBlock);
    unsigned char* const buffer = reinterpret_cast<unsigned char*>(&out[start]);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), buffer, &written, reinterpret_cast<const unsigned char*>(in),
                         static_cast<int>(length)) != 1) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - EVP_%sUpdate() failed", direction);
        out.resize(start);
        return false;
    }
    if (EVP_CipherFinal_ex(ctx.get(), buffer + written, &last) != 1) {
        base::Log::error(TRACE_DISK_STORE, "ERROR - EVP_%sFinal_ex() failed", direction);
        out.resize(start);
        return false;
    }
    out.resize(start + written + last);
    return true;
}

bool DiskStoreFiles::writeKeyFile(const std::string& value, bool encrypt, bool sign,
                                  const std::vector<unsigned char>& key, std::string& file) {
    const size_t signatureLength = sign ? 32 : 0;
    file.clear();
    file.reserve(4 + signatureLength + value.size() + kAesBlock);
    putUInt32(file, static_cast<uint32_t>(signatureLength));
    file.append(signatureLength, '\0');
    const size_t payloadStart = file.size();
    if (encrypt) {
        if (!crypt(true, value.data(), value.size(), key, file)) return false;
    } else {
        file += value;
    }
    if (sign) {
        const std::string signature =
            DiskStoreFiles::sign(file.data() + payloadStart, file.size() - payloadStart, key);
        file.replace(4, signatureLength, signature);
    }
    return true;
}

DiskStoreFiles::Result DiskStoreFiles::readKeyFile(const std::string& file, bool checkSignature, bool decrypt,
                                                   const std::vector<unsigned char>& key,
                                                   std::string& value) {
    value.clear();
    Reader reader(file);
    uint32_t signatureLength = 0;
    if (!reader.uint32(signatureLength)) return Damaged;
    if (signatureLength > MaxSignatureSize) return UnexpectedSignatureSize;
    std::string signature;
    if (!reader.bytes(signatureLength, signature)) return Damaged;
    const size_t payloadStart = reader.position();
    const char* const payload = file.data() + payloadStart;
    const size_t payloadLength = file.size() - payloadStart;
    if (checkSignature && !sameSignature(signature, sign(payload, payloadLength, key)))
        return SignatureMismatch;
    if (!decrypt) {
        value.assign(payload, payloadLength);
        return Ok;
    }
    return crypt(false, payload, payloadLength, key, value) ? Ok : DecryptFailed;
}

}  // namespace config
}  // namespace quorvex
