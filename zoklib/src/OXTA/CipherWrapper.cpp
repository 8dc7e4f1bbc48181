#include "CipherWrapper.h"

#include <cstring>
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

unsigned char* bytesOf(std::vector<unsigned char>& bytes) {
    return bytes.data();
}

unsigned char* bytesOf(std::string& text) {
    return reinterpret_cast<unsigned char*>(&text[0]);
}

// The body after the IV field, decrypted part by part straight into payload
// (a byte vector or a text), sized once for all of it; false, payload
// empty, on failure.
template <typename Bytes>
bool decryptBody(const CipherSpec& spec, Buffer& in, crypto::ICipherContext& cipher, Bytes& payload) {
    std::vector<unsigned char> iv;
    bool ok = true;
    if (spec.ivSize != 0) {
        OctetString field;
        ok = field.decode(in) && field.bytes().size() == spec.ivSize;
        if (ok) iv = field.bytes();
    }
    std::vector<ASN1BlockEncodable::Part> parts;
    size_t total = 0;
    ok = ok && cipher.initDecrypt(iv) == 0 && readBody(in, parts, total);
    if (ok) {
        // Each step may write up to a block beyond what it keeps.
        payload.resize(total + spec.blockSize);
        size_t at = 0;
        size_t produced = 0;
        for (const auto& part : parts) {
            ok = cipher.updateInto(part.bytes, part.length, bytesOf(payload) + at, produced) == 0;
            if (!ok) break;
            at += produced;
        }
        ok = ok && cipher.finalInto(bytesOf(payload) + at, produced) == 0;
        if (ok) payload.resize(at + produced);
    }
    if (!ok) payload.clear();
    return ok;
}

// The body of a version 0x00 envelope as it is; false, payload empty, on
// failure.
template <typename Bytes>
bool copyBody(Buffer& in, Bytes& payload) {
    std::vector<ASN1BlockEncodable::Part> parts;
    size_t total;
    if (!readBody(in, parts, total)) {
        payload.clear();
        return false;
    }
    payload.resize(total);
    size_t at = 0;
    for (const auto& part : parts) {
        if (part.length != 0) std::memcpy(bytesOf(payload) + at, part.bytes, part.length);
        at += part.length;
    }
    return true;
}

// The payload of an envelope by the wrapper its version names.
template <typename Bytes>
bool unwrapEnvelope(const unsigned char* envelope, size_t length, crypto::ICipherContext& cipher,
                    Bytes& payload) {
    CipherWrapper::initWrappers();
    const bool sized = envelope != nullptr && length <= std::numeric_limits<uint32_t>::max();
    Buffer in = Buffer::view(sized ? envelope : nullptr, sized ? length : 0);
    std::shared_ptr<const CipherWrapper> wrapper;
    UInt8 version;
    if (sized && version.decode(in)) wrapper = CipherWrapper::getWrapper(version.value);
    if (!wrapper || !EncryptionType::isAllowed(wrapper) ||
        wrapper->cipherSpec()->id != cipher.getCipherSpecId()) {
        payload.clear();
        return false;
    }
    return wrapper->unwrapDataInto(in, cipher, payload);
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
    std::vector<unsigned char> envelope;
    wrapInto(payload.data(), payload.size(), cipher, envelope);
    return envelope;
}

bool CipherWrapper::wrapInto(const unsigned char* payload, size_t length, crypto::ICipherContext& cipher,
                             std::vector<unsigned char>& envelope) const {
    envelope.clear();
    initWrappers();
    const std::shared_ptr<const CipherSpec> spec = cipherSpec();
    if (spec->id != cipher.getCipherSpecId()) return false;
    const std::vector<unsigned char> iv =
        spec->ivSize != 0 ? base::Random::next(static_cast<int>(spec->ivSize)) : std::vector<unsigned char>();
    if (cipher.initEncrypt(iv) != 0) return false;

    // Encrypted straight into the envelope behind the version and IV fields,
    // whose body determinants then go in place.
    startEnvelope(length + spec->blockSize, iv, envelope);
    const size_t body = envelope.size();
    if (cipher.updateAppend(payload, length, envelope) != 0 || cipher.finalAppend(envelope) != 0) {
        envelope.clear();
        return false;
    }
    ASN1BlockEncodable::encodeOctetsInPlace(envelope, body - kBodyRoom, kBodyRoom);
    return true;
}

void CipherWrapper::startEnvelope(size_t bodyBound, const std::vector<unsigned char>& iv,
                                  std::vector<unsigned char>& envelope) const {
    envelope.clear();
    envelope.reserve(1 + 1 + iv.size() + kBodyRoom + bodyBound + bodyBound / 16384 + 1);
    envelope.push_back(version());
    if (!iv.empty()) {
        envelope.push_back(static_cast<unsigned char>(iv.size()));  // IV sizes stay below 128
        envelope.insert(envelope.end(), iv.begin(), iv.end());
    }
    envelope.resize(envelope.size() + kBodyRoom);
}

std::vector<unsigned char> CipherWrapper::unwrapData(Buffer& in, crypto::ICipherContext& cipher) const {
    std::vector<unsigned char> payload;
    unwrapDataInto(in, cipher, payload);
    return payload;
}

bool CipherWrapper::unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher,
                                   std::vector<unsigned char>& payload) const {
    payload.clear();
    return decryptBody(*cipherSpec(), in, cipher, payload);
}

bool CipherWrapper::unwrapDataInto(Buffer& in, crypto::ICipherContext& cipher, std::string& payload) const {
    return decryptBody(*cipherSpec(), in, cipher, payload);
}

std::vector<unsigned char> CipherWrapper::unwrap(const unsigned char* envelope, size_t length,
                                                 crypto::ICipherContext& cipher) {
    std::vector<unsigned char> payload;
    unwrapInto(envelope, length, cipher, payload);
    return payload;
}

bool CipherWrapper::unwrapInto(const unsigned char* envelope, size_t length, crypto::ICipherContext& cipher,
                               std::vector<unsigned char>& payload) {
    payload.clear();
    return unwrapEnvelope(envelope, length, cipher, payload);
}

bool CipherWrapper::unwrapInto(const unsigned char* envelope, size_t length, crypto::ICipherContext& cipher,
                               std::string& payload) {
    return unwrapEnvelope(envelope, length, cipher, payload);
}

bool CipherWrapper00::wrapInto(const unsigned char* payload, size_t length, crypto::ICipherContext&,
                               std::vector<unsigned char>& envelope) const {
    startEnvelope(length, {}, envelope);
    envelope.insert(envelope.end(), payload, payload + length);
    ASN1BlockEncodable::encodeOctetsInPlace(envelope, 1, kBodyRoom);
    return true;
}

bool CipherWrapper00::unwrapDataInto(Buffer& in, crypto::ICipherContext&,
                                     std::vector<unsigned char>& payload) const {
    return copyBody(in, payload);
}

bool CipherWrapper00::unwrapDataInto(Buffer& in, crypto::ICipherContext&, std::string& payload) const {
    return copyBody(in, payload);
}

}  // namespace oxta
}  // namespace quorvex
