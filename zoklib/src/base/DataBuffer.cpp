#include "DataBuffer.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Base64.h"
#include "PercentEncoding.h"
#include "ZLib.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace base {

DataBuffer::Data::~Data() {
    if (owned) std::free(buffer);
}

DataBuffer::DataBuffer(const void* bytes, int length) {
    reserve(length);
    append(bytes, length);
}

DataBuffer::DataBuffer(const std::string& bytes) {
    // Sizes are 32-bit: a longer text cannot be held.
    if (bytes.size() > static_cast<size_t>(INT_MAX - 1)) throw std::bad_alloc();
    const int length = static_cast<int>(bytes.size());
    reserve(length);
    append(bytes.data(), length);
}

DataBuffer DataBuffer::wrap(const void* bytes, int length) {
    DataBuffer result;
    result.m_data = std::make_shared<Data>();
    result.m_data->buffer = static_cast<unsigned char*>(const_cast<void*>(bytes));
    result.m_data->size = std::max(length, 0);
    result.m_data->owned = false;
    return result;
}

std::string DataBuffer::toString() const {
    return m_data && m_data->buffer ? std::string(reinterpret_cast<const char*>(m_data->buffer), m_data->size)
                                    : std::string();
}

void DataBuffer::reserve(int n) {
    // The allocation is capacity + 1 bytes for the terminating zero.
    if (n < 0) return;
    if (n == INT_MAX) throw std::bad_alloc();
    if (n == 0) {
        if (m_data && m_data->size == 0) m_data.reset();
        return;
    }
    if (!m_data) {
        auto block = std::make_shared<Data>();
        block->buffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(n) + 1));
        if (!block->buffer) throw std::bad_alloc();
        block->buffer[0] = 0;
        block->capacity = n;
        m_data = std::move(block);
        return;
    }
    if (!m_data->owned || n == m_data->capacity || n < m_data->size) return;
    void* grown = std::realloc(m_data->buffer, static_cast<size_t>(n) + 1);
    if (!grown) throw std::bad_alloc();
    m_data->buffer = static_cast<unsigned char*>(grown);
    m_data->capacity = n;
}

void DataBuffer::append(const void* bytes, int length) {
    if (length <= 0) return;
    if (!m_data) reserve(length);
    Data& block = *m_data;
    if (!block.owned) return;  // wrapped bytes are read-only
    if (block.capacity - block.size < length) {
        // Checked in 64 bits: the 32-bit sizes must never wrap.
        const int64_t needed = static_cast<int64_t>(block.size) + length;
        if (needed >= INT_MAX) throw std::bad_alloc();
        const int64_t slack = std::min<int64_t>((needed - block.capacity) / 2, 1024);
        reserve(static_cast<int>(std::min<int64_t>(needed + slack, INT_MAX - 1)));
    }
    std::memcpy(block.buffer + block.size, bytes, static_cast<size_t>(length));
    block.size += length;
    block.buffer[block.size] = 0;
}

void DataBuffer::setSize(int size) {
    if (!m_data || !m_data->owned || size < 0 || size > m_data->capacity) return;
    m_data->size = size;
    m_data->buffer[size] = 0;
}

DataBuffer DataBuffer::encode(int encoding) const {
    switch (encoding) {
        case Base64:
            return base::Base64::encodeBuffer(*this);
        case Percent:
            return percentEncode(reinterpret_cast<const char*>(data()), size());
        default:
            return DataBuffer();
    }
}

DataBuffer DataBuffer::decode(int encoding) const {
    switch (encoding) {
        case Base64:
            return base::Base64::decodeBuffer(*this);
        case Percent:
            return percentDecode(reinterpret_cast<const char*>(data()), size());
        default:
            return DataBuffer();
    }
}

DataBuffer DataBuffer::compress(int compression, bool* ok) const {
    DataBuffer result;
    uint32_t code = ZVErr_Bad;
    switch (compression) {
        case Zlib:
            code = ZLib::compress(result, *this).code();
            break;
        case Gzip:
            code = ZLib::gzip(result, *this).code();
            break;
        case ZlibBase64:
            code = ZLib::compressBase64(result, *this).code();
            break;
        default:
            break;
    }
    if (ok) *ok = code == ZVErr_OK;
    return result;
}

DataBuffer DataBuffer::uncompress(int compression, bool* ok) const {
    DataBuffer result;
    uint32_t code = ZVErr_Bad;
    switch (compression) {
        case Zlib:
            code = ZLib::uncompress(result, *this).code();
            break;
        case Gzip:
            code = ZLib::gunzip(result, *this).code();
            break;
        case ZlibBase64:
            code = ZLib::uncompressBase64(result, *this).code();
            break;
        default:
            break;
    }
    if (ok) *ok = code == ZVErr_OK;
    return result;
}

bool DataBuffer::operator==(const DataBuffer& other) const {
    if (m_data == other.m_data) return true;
    if (!m_data || !other.m_data) return false;
    return m_data->size == other.m_data->size &&
           (m_data->size == 0 || std::memcmp(m_data->buffer, other.m_data->buffer, m_data->size) == 0);
}

bool DataBuffer::operator<(const DataBuffer& other) const {
    if (m_data == other.m_data) return false;
    if (!m_data) return true;
    if (!other.m_data) return false;
    const int common = std::min(m_data->size, other.m_data->size);
    const int order = common ? std::memcmp(m_data->buffer, other.m_data->buffer, common) : 0;
    return order != 0 ? order < 0 : m_data->size < other.m_data->size;
}

}  // namespace base
}  // namespace quorvex
