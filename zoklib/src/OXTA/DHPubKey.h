#ifndef QUORVEX_OXTA_DHPUBKEY_H
#define QUORVEX_OXTA_DHPUBKEY_H

#include <memory>
#include <vector>

#include "ASN1Primitive.h"
#include "DiffieHellman.h"
#include "ZVErr.h"

namespace quorvex {
namespace oxta {

// Holds the Diffie-Hellman object of one key exchange from the request
// until the answer has been processed.
class DiffieHellmanWrapper {
public:
    explicit DiffieHellmanWrapper(std::shared_ptr<crypto::IDiffieHellman> dh) : dh_(std::move(dh)) {}
    const std::shared_ptr<crypto::IDiffieHellman>& dh() const { return dh_; }

private:
    std::shared_ptr<crypto::IDiffieHellman> dh_;
};

// The public-key record of the key exchange: the version (UInt32, 2 or 3)
// and the public value as an octet string, 129 bytes for version 3 (zero
// bytes on the left), at most 129 for version 2. Sent as Base64 text.
class DHPubKey : public ASN1Primitive {
public:
    static const UInt32 CURRENT_VERSION;  // 3
    static constexpr size_t kKeySize = 129;

    // The key (at most 129 bytes) is padded on the left to 129 bytes.
    DHPubKey(const std::vector<unsigned char>& key, const UInt32& version);

    // None for an empty value or one of 129 or more significant bytes.
    static std::unique_ptr<DHPubKey> create(const std::vector<unsigned char>& publicValue);
    // None for text that is not a record of version 2 or 3; bytes after
    // the key are ignored.
    static std::unique_ptr<DHPubKey> parse(const std::vector<unsigned char>& base64);

    using FormatPrintable::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    // Titled "Diffie-Hellman-Public-Key (Version 0x3)".
    std::string toString() const override;
    bool encode(Buffer& out) const override;
    // Records are read with parse.
    bool decode(Buffer&) override { return false; }

    const std::vector<unsigned char>& key() const { return key_; }
    uint32_t version() const { return version_.value; }

private:
    std::vector<unsigned char> key_;
    UInt32 version_;
};

// The Base64 text of the device's record; ZVErr_Crypto_DHBadKey (output
// unchanged) when there is no usable public value.
ZVErr encodeDHPublicKey(const DiffieHellmanWrapper& wrapper, std::vector<unsigned char>& out);
// The 129 key bytes of a received record; ZVErr_Crypto_DHBadKey (output
// unchanged) when the text is not a usable record.
ZVErr decodeDHPublicKey(std::vector<unsigned char>& out, const std::vector<unsigned char>& base64);
int dhVersion(const DiffieHellmanWrapper& wrapper);

}  // namespace oxta
}  // namespace quorvex

#endif
