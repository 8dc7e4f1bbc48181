#include "CipherWrapper.h"

#include <limits>

#include "ASN1Primitive.h"
#include "EncryptionType.h"
#include "OxtaUtil.h"
#include "Random.h"

namespace quorvex {
namespace oxta {

namespace {

// The body's parts in place, with nothing after them.
bool readBody(Buffer& in, std::vector<ASN1BlockEncodable::Part>& parts, size_t& total) {
    if (!ASN1BlockEncodable::decodeParts(in, 8, parts) || in.unreadSize() != 0) return false;
    total = 0;
    for (const auto& part : parts) total += part.length;
    return true;
}

}  // namespace

std::map<unsigned char, std::shared_ptr<const CipherWrapper>> CipherWrapper::wrappers_;
bool CipherWrapper::wrappersBuilt_ = false;

std::shared_ptr<const CipherWrapper> CipherWrapper::null() {
    static const std::shared_ptr<const CipherWrapper> instance = std::make_shared<const CipherWrapper00>();
    return instance;
}

std::shared_ptr<const CipherWrapper> CipherWrapper::test() {
    static const std::shared_ptr<const CipherWrapper> instance = std::make_shared<const CipherWrapper01>();
    return instance;
}

std::shared_ptr<const CipherWrapper> CipherWrapper::full() {
    static const std::shared_ptr<const CipherWrapper> instance = std::make_shared<const CipherWrapper02>();
    return instance;
}

void CipherWrapper::initWrappers() {
    if (wrappersBuilt_) return;
    wrappersBuilt_ = true;
    for (const auto& wrapper : {null(), test(), full()}) wrappers_.emplace(wrapper->version(), wrapper);
}

void CipherWrapper::resetWrappers() {
    wrappersBuilt_ = false;
    wrappers_.clear();
}

std::shared_ptr<const CipherWrapper> CipherWrapper::getWrapper(unsigned char version) {
    initWrappers();
    const auto found = wrappers_.find(version);
    return found != wrappers_.end() ? found->second : nullptr;
}

std::string CipherWrapper::toString() const {
    return "CipherWrapper[" + name_ + ":0x" + byteToHex(version()) + "]";
}

std::vector<unsigned char> CipherWrapper::wrap(const std::vector<unsigned char>& payload,
                                               crypto::ICipherContext& cipher) const {
    initWrappers();
    const std::shared_ptr<const CipherSpec> spec = cipherSpec();
    if (spec->id != cipher.getCipherSpecId()) return {};
    const std::vector<unsigned char> iv =
        spec->ivSize != 0 ? base::Random::next(static_cast<int>(spec->ivSize)) : std::vector<unsigned char>();
    if (cipher.initEncrypt(iv) != 0) return {};

    // Encrypted straight into the envelope behind the version and IV fields,
    // whose body determinants then go in place.
    std::vector<unsigned char> envelope = startEnvelope(payload.size() + spec->blockSize, iv);
    const size_t body = envelope.size();
    if (cipher.updateAppend(payload.data(), payload.size(), envelope) != 0 ||
        cipher.finalAppend(envelope) != 0)
        return {};
    ASN1BlockEncodable::encodeOctetsInPlace(envelope, body - kBodyRoom, kBodyRoom);
    return envelope;
}

std::vector<unsigned char> CipherWrapper::startEnvelope(size_t bodyBound,
                                                        const std::vector<unsigned char>& iv) const {
    std::vector<unsigned char> envelope;
    envelope.reserve(1 + 1 + iv.size() + kBodyRoom + bodyBound + bodyBound / 16384 + 1);
    envelope.push_back(version());
    if (!iv.empty()) {
        envelope.push_back(static_cast<unsigned char>(iv.size()));  // IV sizes stay below 128
        envelope.insert(envelope.end(), iv.begin(), iv.end());
    }
    envelope.resize(envelope.size() + kBodyRoom);
    return envelope;
}

std::vector<unsigned char> CipherWrapper::unwrapData(Buffer& in, crypto::ICipherContext& cipher) const {
    const std::shared_ptr<const CipherSpec> spec = cipherSpec();
    std::vector<unsigned char> iv;
    if (spec->ivSize != 0) {
        OctetString field;
        if (!field.decode(in) || field.bytes().size() != spec->ivSize) return {};
        iv = field.bytes();
    }
    if (cipher.initDecrypt(iv) != 0) return {};
    std::vector<ASN1BlockEncodable::Part> parts;
    size_t total;
    if (!readBody(in, parts, total)) return {};

    // Decrypted straight from the envelope into the result, part by part.
    std::vector<unsigned char> payload;
    payload.reserve(total + spec->blockSize);
    for (const auto& part : parts)
        if (cipher.updateAppend(part.bytes, part.length, payload) != 0) return {};
    if (cipher.finalAppend(payload) != 0) return {};
    return payload;
}

std::vector<unsigned char> CipherWrapper::unwrap(const unsigned char* envelope, size_t length,
                                                 crypto::ICipherContext& cipher) {
    initWrappers();
    if (envelope == nullptr || length > std::numeric_limits<uint32_t>::max()) return {};
    Buffer in = Buffer::view(envelope, length);
    UInt8 version;
    if (!version.decode(in)) return {};
    const std::shared_ptr<const CipherWrapper> wrapper = getWrapper(version.value);
    if (!wrapper || !EncryptionType::isAllowed(wrapper)) return {};
    if (wrapper->cipherSpec()->id != cipher.getCipherSpecId()) return {};
    return wrapper->unwrapData(in, cipher);
}

std::vector<unsigned char> CipherWrapper00::wrap(const std::vector<unsigned char>& payload,
                                                 crypto::ICipherContext&) const {
    std::vector<unsigned char> envelope = startEnvelope(payload.size(), {});
    envelope.insert(envelope.end(), payload.begin(), payload.end());
    ASN1BlockEncodable::encodeOctetsInPlace(envelope, 1, kBodyRoom);
    return envelope;
}

std::vector<unsigned char> CipherWrapper00::unwrapData(Buffer& in, crypto::ICipherContext&) const {
    std::vector<ASN1BlockEncodable::Part> parts;
    size_t total;
    if (!readBody(in, parts, total)) return {};
    std::vector<unsigned char> payload;
    payload.reserve(total);
    for (const auto& part : parts) payload.insert(payload.end(), part.bytes, part.bytes + part.length);
    return payload;
}

}  // namespace oxta
}  // namespace quorvex
