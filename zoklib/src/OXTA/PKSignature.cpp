#include "PKSignature.h"

#include "Base64.h"
#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

std::shared_ptr<const PKSignatureAlgo> PKSignatureAlgo::sha1WithRsa() {
    static const auto instance =
        std::make_shared<const PKSignatureAlgo>(crypto::DigestAlgo::sha1(), PKAlgo::rsa());
    return instance;
}

std::string PKSignature::toString() const {
    const PrintFormat& format = PrintFormat::defaults();
    return toString("Public-Key-Signature (Version 0x" + byteToHex(getVersion().value) + ", " +
                        getAlgo()->getName() + ")",
                    format.lineWidth, format.indentLevel, format.separator, format.indentSize);
}

bool PKSignature::encode(Buffer& out) const {
    return getVersion().encode(out);
}

std::vector<unsigned char> PKSignature::toBytes() const {
    Buffer out;
    if (!encode(out)) return {};
    return out.takeBytes();
}

std::vector<unsigned char> PKSignature::toBase64() const {
    return base::Base64::encodeBytes(toBytes());
}

std::unique_ptr<PKSignature> PKSignature::decode(const std::vector<unsigned char>& bytes) {
    Buffer in(bytes);
    return decode(in);
}

std::unique_ptr<PKSignature> PKSignature::decode(Buffer& in) {
    UInt8 version;
    if (!version.decode(in) || version.value != 1) return nullptr;
    OctetString signature;
    if (!signature.decode(in)) return nullptr;
    return std::unique_ptr<PKSignature>(new PKSignature01(signature.bytes()));
}

std::unique_ptr<PKSignature> PKSignature::create(const std::vector<unsigned char>& signature,
                                                 const std::shared_ptr<const PKSignatureAlgo>& algo) {
    if (algo != PKSignatureAlgo::sha1WithRsa()) return nullptr;
    return std::unique_ptr<PKSignature>(new PKSignature01(signature));
}

std::string PKSignature01::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                                    const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, signature_, lineWidth, indentLevel, separator, indentSize);
}

bool PKSignature01::encode(Buffer& out) const {
    if (!PKSignature::encode(out)) return false;
    return OctetString(signature_).encode(out);
}

}  // namespace oxta
}  // namespace quorvex
