#include "IsoBoxReader.h"

namespace quorvex {
namespace ase {

using namespace containerlib::mp4parser;

bool IsoBoxReader::read(uint64_t& value, uint32_t bytes) {
    if (!m_ok || static_cast<size_t>(m_end - m_cursor) < bytes) return m_ok = false;
    value = 0;
    for (uint32_t i = 0; i < bytes; ++i) value = value << 8 | *m_cursor++;
    return true;
}

bool IsoBoxReader::read32(uint32_t& value) {
    uint64_t wide = 0;
    if (!read(wide, 4)) return false;
    value = static_cast<uint32_t>(wide);
    return true;
}

bool IsoBoxReader::skip(size_t bytes) {
    if (!m_ok || static_cast<size_t>(m_end - m_cursor) < bytes) return m_ok = false;
    m_cursor += bytes;
    return true;
}

bool IsoBoxReader::readBoxHeader() {
    // The box starts at the cursor: its file offset follows from the last box's.
    m_boxFileOffset += m_cursor - m_boxStart;
    m_boxStart = m_cursor;
    uint32_t size = 0;
    if (!read32(size) || !read32(m_type)) return false;
    m_size = size;
    if (size == 1 && !read(m_size, 8)) return false;
    m_extendedHigh = m_extendedLow = 0;
    if (m_type == boxtype::UUID && (!read(m_extendedHigh, 8) || !read(m_extendedLow, 8))) return false;
    const uint64_t present = m_end - m_boxStart;
    m_missing = m_size > present ? m_size - present : 0;
    return true;
}

bool IsoBoxReader::readFullBoxHeader() {
    uint32_t word = 0;
    if (!read32(word)) return false;
    m_version = word >> 24;
    m_flags = word & 0xFFFFFF;
    return true;
}

bool IsoBoxReader::nextBox() {
    // A size below a header's would not move the cursor.
    if (m_missing || !m_ok || m_size < 8) return false;
    m_cursor = m_boxStart + m_size;
    m_boxFileOffset += m_size;
    m_boxStart = m_cursor;
    m_type = 0;
    return true;
}

IsoBoxReader IsoBoxReader::enterBox() const {
    IsoBoxReader inner(*this);
    const uint64_t present = m_end - m_boxStart;
    inner.m_end = m_boxStart + (m_size < present ? m_size : present);
    if (inner.m_cursor > inner.m_end) inner.m_ok = false;
    return inner;
}

bool IsoBoxReader::isExtendedType(const UuidBytes& uuid) const {
    uint64_t high = 0, low = 0;
    for (int i = 0; i < 8; ++i) {
        high = high << 8 | uuid[i];
        low = low << 8 | uuid[8 + i];
    }
    return m_type == boxtype::UUID && m_extendedHigh == high && m_extendedLow == low;
}

bool IsoBoxReader::readFileType(uint32_t& majorBrand, std::vector<uint32_t>& compatibleBrands) {
    IsoBoxReader box = enterBox();
    uint32_t minorVersion = 0;
    if (!box.read32(majorBrand) || !box.read32(minorVersion)) return m_ok = false;
    uint32_t brand = 0;
    while (box.available() >= 4 && box.read32(brand)) compatibleBrands.push_back(brand);
    return true;
}

bool IsoBoxReader::readMovieHeader(uint32_t& timescale, uint64_t& duration) {
    const uint32_t width = m_version == 1 ? 8 : 4;
    if (!skip(2 * width) || !read32(timescale) || !read(duration, width) || !skip(4 + 2)) return false;
    if (width == 4 && duration == 0xFFFFFFFFull) duration = ~uint64_t(0);
    return true;
}

bool IsoBoxReader::readMovieExtendsHeader(uint64_t& fragmentDuration) {
    return read(fragmentDuration, m_version == 1 ? 8 : 4);
}

bool IsoBoxReader::readSegmentIndex(SegmentIndex& index) {
    uint32_t referenceId = 0;
    uint64_t count = 0;
    if (!readFullBoxHeader() || !read32(referenceId) || !read32(index.timescale)) return false;
    const uint32_t width = m_version == 0 ? 4 : 8;
    if (!read(index.earliestPresentationTime, width) || !read(index.firstOffset, width) || !skip(2) ||
        !read(count, 2))
        return false;
    index.referenceCount = m_referencesLeft = static_cast<uint32_t>(count);
    return true;
}

bool IsoBoxReader::readSegmentReference(SegmentReference& reference) {
    uint32_t word = 0;
    if (!m_referencesLeft || !read32(word)) return m_ok = false;
    reference.referenceType = word >> 31;
    reference.referencedSize = word & 0x7FFFFFFF;
    if (!read32(reference.subsegmentDuration) || !read32(word)) return false;
    reference.startsWithSap = word >> 31;
    --m_referencesLeft;
    return true;
}

bool IsoBoxReader::readHeaderBoxFields(HeaderBoxFields& fields) {
    if (!read(fields.fileSize, 8) || !read(fields.timescale, 8) || !read(fields.duration, 8) ||
        !read(fields.offsetToFirstMoof, 8) || !read(fields.headerValue5, 8))
        return false;
    if (m_version == 0) return true;
    uint64_t size = 0, further = 0;
    if (!read(fields.indexOffset, 8) || !read(size, 4) || !read(further, 8) || !read(further, 4) || !skip(16))
        return false;
    fields.indexSize = static_cast<uint32_t>(size);
    return true;
}

bool IsoBoxReader::readTrackIndexHeader(uint64_t& timescale) {
    return readFullBoxHeader() && read(timescale, 8);
}

bool TfraReader::readTfraHeader() {
    uint32_t trackId = 0, lengths = 0;
    if (!readFullBoxHeader() || !read32(trackId) || !read32(lengths) || !read32(m_entriesLeft)) return false;
    m_trafBytes = (lengths >> 4 & 3) + 1;
    m_trunBytes = (lengths >> 2 & 3) + 1;
    m_sampleBytes = (lengths & 3) + 1;
    return true;
}

bool TfraReader::readTfraEntry(uint64_t& time, uint64_t& moofOffset) {
    const uint32_t width = m_version == 1 ? 8 : 4;
    uint64_t number = 0;
    if (!m_entriesLeft || !read(time, width) || !read(moofOffset, width) || !read(number, m_trafBytes) ||
        !read(number, m_trunBytes) || !read(number, m_sampleBytes))
        return m_ok = false;
    --m_entriesLeft;
    return true;
}

}  // namespace ase
}  // namespace quorvex
