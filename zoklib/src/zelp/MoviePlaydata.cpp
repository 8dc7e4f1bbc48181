#include "MoviePlaydata.h"

#include "Base64.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

const char kTag[] = "P2";

std::string base64(const std::vector<unsigned char>& bytes) {
    return base::Base64::encode(std::string(bytes.begin(), bytes.end()));
}

std::vector<unsigned char> unbase64(const std::string& text) {
    const std::string bytes = base::Base64::decode(text);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// A word ends at white space, which is consumed too; its last character is
// the bar, so a word of one character or none is empty.
std::string readWord(std::istream& in) {
    std::string word;
    in >> word;
    in.get();
    if (word.size() <= 1) return std::string();
    word.pop_back();
    return word;
}

// A number and the bar after it.
template <typename T>
T readNumber(std::istream& in) {
    T value = 0;
    in >> value;
    in.get();
    return value;
}

}  // namespace

void MoviePlaydata::serializeRecord(std::ostream& out) const {
    out << kTag << "| " << accountKey << "| " << base64(reservedBytes1) << "| " << base64(reservedBytes2)
        << "| " << (isPreview ? 1 : 0) << "| " << (isPreviewTransition ? 1 : 0) << "| " << movieId << '|'
        << sessionStart << '|' << trackId << '|' << xid << '|' << playTimeMs << '|' << firstPtsMs << '|'
        << firstPtsTime << '|' << lastPtsMs << '|' << sessionEnd << '|' << reservedInt << '|'
        << downloadables.size() << '|';
    for (const DownloadablePlaydata& d : downloadables)
        out << base::Base64::encode(d.downloadableId) << "| " << d.playTimeMs << '|' << d.streamType << '|';
}

void MoviePlaydata::parseRecord(std::istream& in) {
    const std::string tag = readWord(in);
    if (!tag.empty() && tag != kTag) {
        base::Log::error(TRACE_PLAYDATA, "Stored playdata version mismatch: %s expected %s", tag.c_str(),
                         kTag);
        return;
    }
    const std::string account = readWord(in);
    if (!account.empty()) accountKey = account;
    const std::string bytes1 = readWord(in);
    if (!bytes1.empty()) reservedBytes1 = unbase64(bytes1);
    const std::string bytes2 = readWord(in);
    if (!bytes2.empty()) reservedBytes2 = unbase64(bytes2);
    isPreview = readNumber<uint32_t>(in) != 0;
    isPreviewTransition = readNumber<uint32_t>(in) != 0;
    movieId = readNumber<uint32_t>(in);
    sessionStart = readNumber<uint32_t>(in);
    trackId = readNumber<uint32_t>(in);
    xid = readNumber<uint64_t>(in);
    playTimeMs = readNumber<uint32_t>(in);
    firstPtsMs = readNumber<uint32_t>(in);
    firstPtsTime = readNumber<uint32_t>(in);
    lastPtsMs = readNumber<uint32_t>(in);
    sessionEnd = readNumber<uint32_t>(in);
    reservedInt = static_cast<int32_t>(readNumber<uint32_t>(in));
    const uint32_t count = readNumber<uint32_t>(in);
    downloadables.clear();
    // The count comes from storage: entries stop with the text.
    for (uint32_t i = 0; i < count && in; ++i) {
        DownloadablePlaydata entry;
        entry.downloadableId = base::Base64::decode(readWord(in));
        entry.playTimeMs = readNumber<uint32_t>(in);
        entry.streamType = readNumber<int32_t>(in);
        if (in) downloadables.push_back(entry);
    }
}

}  // namespace zelp
}  // namespace quorvex
