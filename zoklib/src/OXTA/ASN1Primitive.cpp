#include "ASN1Primitive.h"

#include <cstring>

#include "OxtaUtil.h"

namespace quorvex {
namespace oxta {

namespace {

const uint32_t kFragmentUnits = 16384;

uint64_t bytesOfUnits(uint64_t units, unsigned unitBits) {
    return (units * unitBits + 7) / 8;
}

struct PlannedPart {
    unsigned char header[2];
    unsigned headerLength;
    size_t offset;
    size_t length;
};

// The determinants and byte ranges of a value of the given units.
std::vector<PlannedPart> planParts(size_t length, uint64_t units, unsigned unitBits) {
    std::vector<PlannedPart> parts;
    uint64_t written = 0;
    for (;;) {
        const uint64_t left = units - written;
        PlannedPart part{{0, 0}, 1, static_cast<size_t>(bytesOfUnits(written, unitBits)), 0};
        if (left > kFragmentUnits - 1) {
            const uint64_t multiple = left <= 32767 ? 1 : left <= 49151 ? 2 : left <= 65535 ? 3 : 4;
            part.header[0] = static_cast<unsigned char>(0xC0 | multiple);
            part.length = static_cast<size_t>(bytesOfUnits(multiple * kFragmentUnits, unitBits));
            parts.push_back(part);
            written += multiple * kFragmentUnits;
            continue;
        }
        if (left <= 127) {
            part.header[0] = static_cast<unsigned char>(left);
        } else {
            part.header[0] = static_cast<unsigned char>(0x80 | (left >> 8));
            part.header[1] = static_cast<unsigned char>(left & 0xFF);
            part.headerLength = 2;
        }
        part.length = std::min(static_cast<size_t>(bytesOfUnits(left, unitBits)), length - part.offset);
        parts.push_back(part);
        return parts;
    }
}

}  // namespace

bool ASN1BlockEncodable::encodeUnits(Buffer& out, const unsigned char* bytes, size_t length, uint64_t units,
                                     unsigned unitBits) {
    if (!isPowerOfTwo(unitBits)) return false;
    const uint64_t valueBits = uint64_t(length) * 8, unitsBits = units * unitBits;
    if (valueBits < unitsBits || valueBits > unitsBits + unitBits) return false;

    const std::vector<PlannedPart> parts = planParts(length, units, unitBits);
    size_t total = 0;
    for (const PlannedPart& part : parts) total += part.headerLength + part.length;
    if (!out.reserve(total)) return false;
    for (const PlannedPart& part : parts) {
        out.write(part.header, part.headerLength);
        out.write(bytes, part.offset, part.length);
    }
    return true;
}

void ASN1BlockEncodable::encodeOctetsInPlace(std::vector<unsigned char>& data, size_t start, size_t room) {
    const size_t length = data.size() - start - room;
    const std::vector<PlannedPart> parts = planParts(length, length, 8);
    // Where each part's value goes: behind all determinants up to its own.
    std::vector<size_t> destinations;
    size_t headers = 0;
    for (const PlannedPart& part : parts) {
        headers += part.headerLength;
        destinations.push_back(start + headers + part.offset);
    }
    const size_t source = start + room;
    if (headers > room) data.resize(data.size() + headers - room);
    // Parts that move left go first to last, parts that move right last to
    // first, so that none overwrites one not yet moved.
    size_t firstRight = 0;
    while (firstRight < parts.size() && destinations[firstRight] <= source + parts[firstRight].offset) {
        std::memmove(data.data() + destinations[firstRight], data.data() + source + parts[firstRight].offset,
                     parts[firstRight].length);
        ++firstRight;
    }
    for (size_t i = parts.size(); i-- > firstRight;)
        std::memmove(data.data() + destinations[i], data.data() + source + parts[i].offset, parts[i].length);
    for (size_t i = 0; i < parts.size(); ++i)
        std::memcpy(data.data() + destinations[i] - parts[i].headerLength, parts[i].header,
                    parts[i].headerLength);
    if (headers < room) data.resize(data.size() - (room - headers));
}

bool ASN1BlockEncodable::decodeParts(Buffer& in, unsigned unitBits, std::vector<Part>& parts) {
    if (!isPowerOfTwo(unitBits)) return false;
    for (;;) {
        unsigned char head;
        if (!in.readByte(head)) return false;
        uint32_t units;
        bool last = true;
        if (head <= 0x7F) {
            units = head;
        } else if (head <= 0xBF) {
            unsigned char low;
            if (!in.readByte(low)) return false;
            units = uint32_t(head & 0x3F) << 8 | low;
        } else if (head >= 0xC1 && head <= 0xC4) {
            units = (head & 0x07) * kFragmentUnits;
            last = false;
        } else {
            return false;
        }
        const uint64_t length = bytesOfUnits(units, unitBits);
        if (length > in.unreadSize()) {
            in.skip(in.unreadSize());
            return false;
        }
        parts.push_back(Part{in.unreadData(), static_cast<uint32_t>(length)});
        in.skip(static_cast<uint32_t>(length));
        if (last) return true;
    }
}

namespace {

bool decodeBytes(Buffer& in, unsigned unitBits, std::vector<unsigned char>& bytes) {
    std::vector<ASN1BlockEncodable::Part> parts;
    if (!ASN1BlockEncodable::decodeParts(in, unitBits, parts)) return false;
    size_t total = 0;
    for (const auto& part : parts) total += part.length;
    bytes.resize(total);
    size_t at = 0;
    for (const auto& part : parts) {
        if (part.length != 0) std::memcpy(bytes.data() + at, part.bytes, part.length);
        at += part.length;
    }
    return true;
}

}  // namespace

unsigned ASN1BlockEncodable::byteLength() const {
    return static_cast<unsigned>(bytesOfUnits(unitCount(), unitBits()));
}

std::string ASN1BlockEncodable::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                                         const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, getValue(), lineWidth, indentLevel, separator, indentSize);
}

std::string ASN1BlockEncodable::toString() const {
    const PrintFormat& format = PrintFormat::defaults();
    return toString(typeName(), format.lineWidth, format.indentLevel, format.separator, format.indentSize);
}

bool ASN1BlockEncodable::encode(Buffer& out) const {
    const std::vector<unsigned char> value = getValue();
    return encodeUnits(out, value.data(), value.size(), unitCount(), unitBits());
}

bool ASN1BlockEncodable::decode(Buffer& in) {
    std::vector<unsigned char> value;
    if (!decodeBytes(in, unitBits(), value)) return false;
    setValue(value);
    return true;
}

std::string OctetString::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                                  const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, bytes_, lineWidth, indentLevel, separator, indentSize);
}

bool OctetString::encode(Buffer& out) const {
    return encodeUnits(out, bytes_.data(), bytes_.size(), bytes_.size(), 8);
}

bool OctetString::decode(Buffer& in) {
    std::vector<unsigned char> value;
    if (!decodeBytes(in, 8, value)) return false;
    bytes_.swap(value);
    return true;
}

std::string UInt32::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                             const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, uint32ToBytes(value), lineWidth, indentLevel, separator, indentSize);
}

std::string UInt32::toString() const {
    return "[UInt32: 0x " + bytesToHex(uint32ToBytes(value)) + "]";
}

bool UInt32::encode(Buffer& out) const {
    const std::vector<unsigned char> bytes = uint32ToBytes(value);
    return out.write(bytes);
}

bool UInt32::decode(Buffer& in) {
    if (in.unreadSize() < 4) return false;
    std::vector<unsigned char> bytes(4);
    in.read(bytes.data(), 4);
    return bytesToUInt32(bytes, value);
}

std::string UInt8::toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                            const std::string& separator, uint32_t indentSize) const {
    return hexBlock(name, &value, 1, lineWidth, indentLevel, separator, indentSize);
}

std::string UInt8::toString() const {
    return "[UInt8: 0x " + byteToHex(value) + "]";
}

bool UInt8::encode(Buffer& out) const {
    return out.writeByte(value);
}

bool UInt8::decode(Buffer& in) {
    unsigned char byte;
    if (!in.readByte(byte)) return false;
    value = byte;
    return true;
}

}  // namespace oxta
}  // namespace quorvex
