#include "Reader.h"

#include <algorithm>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

bool Reader::readByte(uint8_t& byte) {
    if (m_remaining == 0) {
        m_good = false;
        return false;
    }
    if (!m_good) return false;
    m_stream->readByte(byte);
    m_good = m_stream->good();
    if (!m_good) return false;
    --m_remaining;
    return true;
}

bool Reader::readBytes(uint8_t* out, uint64_t count) {
    if (count > m_remaining) {
        m_good = false;
        return false;
    }
    if (!m_good) return false;
    if (count) {
        m_stream->readBytes(out, count);
        m_good = m_stream->good();
        if (!m_good) return false;
        m_remaining -= count;
    }
    return true;
}

bool Reader::skip(uint64_t count) {
    if (count > m_remaining) {
        m_good = false;
        return false;
    }
    if (!m_good) return false;
    if (count) {
        m_stream->skip(count);
        m_good = m_stream->good();
        if (!m_good) return false;
        m_remaining -= count;
    }
    return true;
}

uint64_t Reader::available() const {
    return m_good ? std::min(m_remaining, m_stream->available()) : 0;
}

uint64_t Reader::read64(uint32_t bits) {
    uint64_t value = 0;
    if (bits == 0) return 0;
    if (bits > 64) bits = 64;
    if (m_bitsLeft == 0 && bits % 8 == 0) {
        const uint32_t count = bits / 8;
        // Whole bytes in one call down the chain when they are all there; byte
        // by byte otherwise, so a short source still yields the bytes it had.
        uint8_t bytes[8];
        if (m_good && count <= m_remaining && m_stream->available() >= count) {
            if (readBytes(bytes, count))
                for (uint32_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
            return value;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (!readByte(m_bitBuffer)) return value;
            value = value << 8 | m_bitBuffer;
        }
        return value;
    }
    while (bits) {
        if (m_bitsLeft == 0) {
            if (!readByte(m_bitBuffer)) return value;
            m_bitsLeft = 8;
        }
        const uint32_t take = std::min(m_bitsLeft, bits);
        const uint64_t part = (m_bitBuffer >> (m_bitsLeft - take)) & ((1u << take) - 1);
        value = (value << take) | part;
        m_bitsLeft -= take;
        bits -= take;
    }
    return value;
}

bool Reader::skipBits(uint32_t bits) {
    while (bits) {
        const uint32_t step = std::min<uint32_t>(bits, 64);
        read64(step);
        bits -= step;
    }
    return m_good;
}

bool Reader::skipRemaining() {
    m_bitsLeft = 0;
    return skip(m_remaining);
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
