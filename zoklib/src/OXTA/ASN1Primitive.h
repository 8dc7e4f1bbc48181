#ifndef QUORVEX_OXTA_ASN1PRIMITIVE_H
#define QUORVEX_OXTA_ASN1PRIMITIVE_H

#include <cstdint>
#include <string>
#include <vector>

#include "Buffer.h"
#include "FormatPrintable.h"

// The field types of the device-authentication records. A record is the
// plain concatenation of its fields, untagged: octet strings carry the
// aligned-PER length determinant (fragmented above 16383 units), integers
// are fixed-width big-endian.
namespace quorvex {
namespace oxta {

class ASN1Primitive : public FormatPrintable {
public:
    // Appends the encoding; false means nothing was appended.
    virtual bool encode(Buffer& out) const = 0;
    // Reads one encoding; false leaves the value unchanged (bytes read so
    // far stay consumed).
    virtual bool decode(Buffer& in) = 0;
};

// A value made of equal-sized units whose encoding counts units.
class ASN1BlockEncodable : public ASN1Primitive {
public:
    using FormatPrintable::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    std::string toString() const override;
    bool encode(Buffer& out) const override;
    bool decode(Buffer& in) override;

    virtual unsigned unitBits() const = 0;
    virtual unsigned unitCount() const = 0;
    unsigned byteLength() const;
    virtual std::string typeName() const = 0;
    virtual void setValue(const std::vector<unsigned char>& value) = 0;
    virtual std::vector<unsigned char> getValue() const = 0;

    // One part of an encoded value, in place in the buffer that was read.
    struct Part {
        const unsigned char* bytes;
        uint32_t length;
    };
    // Writes the units of bytes with their length determinants.
    static bool encodeUnits(Buffer& out, const unsigned char* bytes, size_t length, uint64_t units,
                            unsigned unitBits);
    // Encodes in place, without a second buffer: the bytes of data from
    // start + room to the end are an octet string's value, and become its
    // encoding (determinants and value) from data[start] on; data grows or
    // shrinks by the difference.
    static void encodeOctetsInPlace(std::vector<unsigned char>& data, size_t start, size_t room);
    // Reads one value's determinants and parts, without copying them; the
    // parts stay valid until the buffer is written to.
    static bool decodeParts(Buffer& in, unsigned unitBits, std::vector<Part>& parts);
};

class OctetString : public ASN1BlockEncodable {
public:
    OctetString() = default;
    explicit OctetString(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
    explicit OctetString(std::vector<unsigned char>&& bytes) : bytes_(std::move(bytes)) {}

    using ASN1BlockEncodable::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    bool encode(Buffer& out) const override;
    bool decode(Buffer& in) override;

    unsigned unitBits() const override { return 8; }
    unsigned unitCount() const override { return static_cast<unsigned>(bytes_.size()); }
    std::string typeName() const override { return "OCTET STRING"; }
    void setValue(const std::vector<unsigned char>& value) override { bytes_ = value; }
    std::vector<unsigned char> getValue() const override { return bytes_; }
    const std::vector<unsigned char>& bytes() const { return bytes_; }

    bool operator==(const OctetString& other) const { return bytes_ == other.bytes_; }
    bool operator!=(const OctetString& other) const { return !(*this == other); }

private:
    std::vector<unsigned char> bytes_;
};

class UInt32 : public ASN1Primitive {
public:
    explicit UInt32(uint32_t value = 0) : value(value) {}

    using FormatPrintable::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    std::string toString() const override;  // "[UInt32: 0x 00 00 00 01]"
    bool encode(Buffer& out) const override;
    // Consumes nothing unless four bytes are there.
    bool decode(Buffer& in) override;

    uint32_t value;
};

class UInt8 : public ASN1Primitive {
public:
    explicit UInt8(uint8_t value = 0) : value(value) {}

    using FormatPrintable::toString;
    std::string toString(const std::string& name, uint32_t lineWidth, uint32_t indentLevel,
                         const std::string& separator, uint32_t indentSize) const override;
    std::string toString() const override;  // "[UInt8: 0x ab]"
    bool encode(Buffer& out) const override;
    bool decode(Buffer& in) override;

    uint8_t value;
};

}  // namespace oxta
}  // namespace quorvex

#endif
