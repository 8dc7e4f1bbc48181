#include "ByteStream.h"

#include <cstring>
#include <limits>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

ByteStream::~ByteStream() = default;

bool ByteStream::readBytes(std::vector<uint8_t>& bytes) {
    return readBytes(bytes, 0, bytes.size());
}

bool ByteStream::readBytes(std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    if (offset > bytes.size() || count > bytes.size() - offset) return false;
    return readBytes(bytes.data() + offset, count);
}

uint64_t ByteStream::available() const {
    return std::numeric_limits<uint64_t>::max();
}

bool MemByteStream::readByte(uint8_t& byte) {
    if (!good()) return false;
    if (m_position >= m_size) {
        m_position = FAILED;
        return false;
    }
    byte = m_data[m_position++];
    return true;
}

bool MemByteStream::readBytes(uint8_t* out, uint64_t count) {
    if (!good()) return false;
    if (count > m_size - m_position) {
        m_position = FAILED;
        return false;
    }
    if (count) memcpy(out, m_data + m_position, count);
    m_position += static_cast<uint32_t>(count);
    return true;
}

bool MemByteStream::skip(uint64_t count) {
    if (!good()) return false;
    if (count > m_size - m_position) {
        m_position = FAILED;
        return false;
    }
    m_position += static_cast<uint32_t>(count);
    return true;
}

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex
