#include "DHPubKey.h"

#include <algorithm>

#include "Base64.h"
#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

const UInt32 DHPubKey::CURRENT_VERSION(3);

DHPubKey::DHPubKey(const std::vector<unsigned char>& key, const UInt32& version)
    : key_(kKeySize - std::min(kKeySize, key.size()), 0), version_(version) {
    key_.insert(key_.end(), key.begin(), key.begin() + static_cast<long>(std::min(kKeySize, key.size())));
}

std::unique_ptr<DHPubKey> DHPubKey::create(const std::vector<unsigned char>& publicValue) {
    if (publicValue.empty()) return nullptr;
    const auto significant =
        std::find_if(publicValue.begin(), publicValue.end(), [](unsigned char b) { return b != 0; });
    if (publicValue.end() - significant >= static_cast<long>(kKeySize)) return nullptr;
    return std::unique_ptr<DHPubKey>(
        new DHPubKey(std::vector<unsigned char>(significant, publicValue.end()), CURRENT_VERSION));
}

std::unique_ptr<DHPubKey> DHPubKey::parse(const std::vector<unsigned char>& base64) {
    const std::vector<unsigned char> bytes = base::Base64::decodeBytes(base64);
    if (bytes.empty()) return nullptr;
    Buffer in = Buffer::view(bytes.data(), bytes.size());
    UInt32 version;
    if (!version.decode(in)) return nullptr;
    OctetString key;
    if (version.value == 3) {
        if (!key.decode(in) || key.bytes().size() != kKeySize) return nullptr;
    } else if (version.value == 2) {
        if (!key.decode(in) || key.bytes().size() > kKeySize) return nullptr;
    } else {
        return nullptr;
    }
    return std::unique_ptr<DHPubKey>(new DHPubKey(key.bytes(), version));
}

std::string DHPubKey::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                               const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, key_, lineWidth, indentLevel, separator, indentSize);
}

std::string DHPubKey::toString() const {
    const PrintFormat& format = PrintFormat::defaults();
    return toString("Diffie-Hellman-Public-Key (Version 0x" + hexString(version_.value) + ")",
                    format.lineWidth, format.indentLevel, format.separator, format.indentSize);
}

bool DHPubKey::encode(Buffer& out) const {
    if (version_.value != 2 && version_.value != 3) return false;
    return version_.encode(out) && OctetString(key_).encode(out);
}

ZVErr encodeDHPublicKey(const DiffieHellmanWrapper& wrapper, std::vector<unsigned char>& out) {
    const std::unique_ptr<DHPubKey> record = DHPubKey::create(wrapper.dh()->getPublicKey());
    if (!record) return ZVErr_Crypto_DHBadKey;
    Buffer bytes;
    if (!record->encode(bytes)) return ZVErr_Crypto_DHBadKey;
    out = base::Base64::encodeBytes(bytes.takeBytes());
    return ZVErr_OK;
}

ZVErr decodeDHPublicKey(std::vector<unsigned char>& out, const std::vector<unsigned char>& base64) {
    const std::unique_ptr<DHPubKey> record = DHPubKey::parse(base64);
    if (!record) return ZVErr_Crypto_DHBadKey;
    out = record->key();
    return ZVErr_OK;
}

int dhVersion(const DiffieHellmanWrapper& wrapper) {
    return wrapper.dh()->getVersion();
}

}  // namespace oxta
}  // namespace quorvex
