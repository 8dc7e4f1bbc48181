#ifndef QUORVEX_ASE_ISOBOXREADER_H
#define QUORVEX_ASE_ISOBOXREADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "BoxTypes.h"

namespace quorvex {
namespace ase {

// A cursor over bytes of a buffer that reads big-endian box fields. Any read
// past the available bytes clears ok, after which every read fails. A plain
// value, copied freely.
class IsoBoxReader {
public:
    // The bytes [begin, end); begin lies at fileOffset in the file.
    IsoBoxReader(const uint8_t* begin, const uint8_t* end, uint64_t fileOffset)
        : m_cursor(begin), m_end(end), m_boxStart(begin), m_boxFileOffset(fileOffset) {}

    // At the cursor: size, type, large size, extended type. Missing bytes are
    // how much of the box lies past the available bytes.
    bool readBoxHeader();
    bool readFullBoxHeader();
    // Past a complete current box; false when it is incomplete.
    bool nextBox();
    // A reader limited to the current box, at its first payload byte.
    IsoBoxReader enterBox() const;

    // 'ftyp': major brand, minor version, compatible brands while 4 bytes remain.
    bool readFileType(uint32_t& majorBrand, std::vector<uint32_t>& compatibleBrands);
    // 'mvhd' after the full box header; a 32-bit duration of all ones becomes
    // the 64-bit all ones.
    bool readMovieHeader(uint32_t& timescale, uint64_t& duration);
    // 'mehd' after the full box header.
    bool readMovieExtendsHeader(uint64_t& fragmentDuration);

    struct SegmentIndex {
        uint32_t timescale = 0;
        uint64_t earliestPresentationTime = 0;
        uint64_t firstOffset = 0;
        uint32_t referenceCount = 0;
    };
    struct SegmentReference {
        uint32_t referenceType = 0;
        uint32_t referencedSize = 0;
        uint32_t subsegmentDuration = 0;
        uint32_t startsWithSap = 0;
    };
    // 'sidx' from the full box header through reference_count.
    bool readSegmentIndex(SegmentIndex& index);
    // One reference (12 bytes); counts down the references still to read.
    bool readSegmentReference(SegmentReference& reference);
    uint32_t referencesLeft() const { return m_referencesLeft; }

    struct HeaderBoxFields {
        uint64_t fileSize = 0;
        uint64_t timescale = 0;
        uint64_t duration = 0;
        uint64_t offsetToFirstMoof = 0;
        uint64_t headerValue5 = 0;
        uint64_t indexOffset = 0;  // versions other than 0
        uint32_t indexSize = 0;
    };
    // The vendor header box after its full box header.
    bool readHeaderBoxFields(HeaderBoxFields& fields);
    // The vendor track index box's full box header and timescale.
    bool readTrackIndexHeader(uint64_t& timescale);

    bool ok() const { return m_ok; }
    size_t available() const { return m_ok ? static_cast<size_t>(m_end - m_cursor) : 0; }
    // Lets the reader see bytes appended behind its end.
    void setEnd(const uint8_t* end) { m_end = end; }
    const uint8_t* cursor() const { return m_cursor; }
    const uint8_t* boxStart() const { return m_boxStart; }
    uint64_t boxFileOffset() const { return m_boxFileOffset; }
    uint32_t boxType() const { return m_type; }
    uint64_t extendedHigh() const { return m_extendedHigh; }
    uint64_t extendedLow() const { return m_extendedLow; }
    bool isExtendedType(const containerlib::mp4parser::UuidBytes& uuid) const;
    uint64_t boxSize() const { return m_size; }
    uint64_t missingBytes() const { return m_missing; }
    bool isComplete() const { return m_missing == 0; }
    uint32_t version() const { return m_version; }
    uint32_t flags() const { return m_flags; }

    bool read(uint64_t& value, uint32_t bytes);
    bool read32(uint32_t& value);
    bool skip(size_t bytes);

protected:
    const uint8_t* m_cursor;
    const uint8_t* m_end;
    bool m_ok = true;
    const uint8_t* m_boxStart;
    uint64_t m_boxFileOffset;
    uint32_t m_type = 0;
    uint64_t m_extendedHigh = 0;
    uint64_t m_extendedLow = 0;
    uint64_t m_size = 0;
    uint64_t m_missing = 0;
    uint32_t m_version = 0;
    uint32_t m_flags = 0;
    uint32_t m_referencesLeft = 0;
};

// A reader inside a 'tfra' box.
class TfraReader : public IsoBoxReader {
public:
    using IsoBoxReader::IsoBoxReader;
    explicit TfraReader(const IsoBoxReader& box) : IsoBoxReader(box) {}

    // Full box header, track ID, the three length fields and the entry count.
    bool readTfraHeader();
    bool hasEntries() const { return m_entriesLeft != 0; }
    // The available bytes hold one whole entry.
    bool entryAvailable() const { return available() >= entrySize(); }
    bool readTfraEntry(uint64_t& time, uint64_t& moofOffset);

private:
    size_t entrySize() const { return (m_version == 1 ? 16 : 8) + m_trafBytes + m_trunBytes + m_sampleBytes; }

    uint32_t m_entriesLeft = 0;
    uint32_t m_trafBytes = 1;
    uint32_t m_trunBytes = 1;
    uint32_t m_sampleBytes = 1;
};

}  // namespace ase
}  // namespace quorvex

#endif
