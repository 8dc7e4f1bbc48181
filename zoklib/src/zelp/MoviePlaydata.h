#ifndef QUORVEX_ZELP_MOVIEPLAYDATA_H
#define QUORVEX_ZELP_MOVIEPLAYDATA_H

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quorvex {
namespace zelp {

// The play time of one downloadable stream within a play record.
struct DownloadablePlaydata {
    int32_t streamType = -1;  // 0 audio, 1 video, 2 timed text
    std::string downloadableId;
    uint32_t playTimeMs = 0;
};

// One play record: what was watched in one playback. Kept in the secure
// store as "P2" text: serializeRecord writes it, parseRecord reads it back.
struct MoviePlaydata {
    // lastPtsMs of a playback that ended without a position.
    static constexpr uint32_t kNoPosition = 0xFFFFFFFF;

    std::string accountKey;
    std::vector<unsigned char> reservedBytes1;  // the record's L ticket, when it has one
    std::vector<unsigned char> reservedBytes2;
    bool isPreview = false;
    bool isPreviewTransition = false;
    uint32_t movieId = 0;  // 0: no record
    uint32_t sessionStart = 0;
    uint32_t trackId = 0;
    uint64_t xid = 0;
    uint32_t playTimeMs = 0;
    uint32_t firstPtsMs = 0;
    uint32_t firstPtsTime = 0;
    uint32_t lastPtsMs = 0;
    uint32_t sessionEnd = 0;
    int32_t reservedInt = -1;
    std::vector<DownloadablePlaydata> downloadables;

    // Appends the record's "P2" text (no line break, no separator after it:
    // a stored queue is the records' texts one after the other). The
    // stream should carry the classic locale.
    void serializeRecord(std::ostream& out) const;
    // Reads one record's text. Text with another tag logs "Stored playdata
    // version mismatch" and leaves the record and the stream as they were
    // past that word; text that ends early or holds a non-number fails the
    // stream, leaving the record partly read.
    void parseRecord(std::istream& in);
};

}  // namespace zelp
}  // namespace quorvex

#endif
