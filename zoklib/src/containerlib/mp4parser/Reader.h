#ifndef QUORVEX_MP4PARSER_READER_H
#define QUORVEX_MP4PARSER_READER_H

#include <cstdint>
#include <limits>

#include "ByteStream.h"

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A bounded big-endian bit reader over another byte stream (often another
// Reader): it takes at most its limit of bytes from the source, so a box read
// through it cannot pass its own end. Any failure, here or in the source,
// makes it not good for good; a limit overrun fails before touching the source.
class Reader : public ByteStream {
public:
    static constexpr uint64_t UNBOUNDED = std::numeric_limits<uint64_t>::max();

    Reader(ByteStream* stream, uint64_t limit) : m_stream(stream), m_remaining(limit) {}

    bool readByte(uint8_t& byte) override;
    using ByteStream::readBytes;
    bool readBytes(uint8_t* out, uint64_t count) override;
    bool skip(uint64_t count) override;
    // Absolute: the innermost source's position.
    uint64_t position() const override { return m_stream->position(); }
    bool good() const override { return m_good; }
    uint64_t available() const override;

    // 1 to 64 bits, most significant first, truncated to the destination's
    // width; answers good(). A failed read leaves the bits gathered so far.
    bool readBits(uint8_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(uint16_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(int16_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(uint32_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(int32_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(uint64_t& value, uint32_t bits) { return readInto(value, bits); }
    bool readBits(int64_t& value, uint32_t bits) { return readInto(value, bits); }
    bool skipBits(uint32_t bits);

    bool atEnd() const { return m_remaining == 0 && m_bitsLeft == 0; }
    bool isByteAligned() const { return m_bitsLeft == 0; }
    bool skipRemaining();
    // Bytes this reader may still take from its source (its own limit).
    uint64_t remaining() const { return m_remaining; }

private:
    template <typename T>
    bool readInto(T& value, uint32_t bits) {
        value = static_cast<T>(bits > 32 ? read64(bits) : read32(bits));
        return m_good;
    }
    uint32_t read32(uint32_t bits) { return static_cast<uint32_t>(read64(bits)); }
    uint64_t read64(uint32_t bits);

    ByteStream* m_stream;
    uint64_t m_remaining;
    uint8_t m_bitBuffer = 0;
    uint32_t m_bitsLeft = 0;
    bool m_good = true;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
