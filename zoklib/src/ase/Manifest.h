#ifndef QUORVEX_ASE_MANIFEST_H
#define QUORVEX_ASE_MANIFEST_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AseUrl.h"
#include "MimeCodec.h"
#include "MimeType.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

// One title as the streaming engine sees it: tracks with their streams and
// URLs, the content servers and serving locations those URLs point to. Plain
// records built on one thread and then shared read-only; links upward are weak.

class Manifest;
class ManifestTrack;
class ManifestStream;

// A server group.
struct ManifestServingLocation {
    std::string id;
    uint32_t rank = 0;
    uint32_t level = 0;
    uint32_t weight = 0;
};

// A content server.
struct ManifestServer {
    std::string name;
    std::string type;
    uint32_t id = 0;
    std::string locationId;
    uint32_t rank = 0;
    bool lowGrade = false;
};

struct ManifestUrl {
    // Failover order: lower location level, then lower location rank, then
    // lower server rank first. A URL whose stream, track or manifest is gone,
    // or whose location or server the manifest lacks, sorts after the others.
    struct UrlCompareLess {
        bool operator()(const ManifestUrl& a, const ManifestUrl& b) const;
    };

    std::weak_ptr<ManifestStream> stream;
    net::AseUrl url;
    std::string locationId;
    uint32_t serverId = 0;
};

class ManifestStream {
public:
    struct NominalBitrateCompare {
        bool operator()(const ManifestStream& a, const ManifestStream& b) const {
            return a.nominalBitrate < b.nominalBitrate;
        }
    };
    enum Protection { PROTECTION_DRM = 2 };

    explicit ManifestStream(const std::shared_ptr<ManifestTrack>& track) : track(track) {}

    std::weak_ptr<ManifestTrack> track;
    // "<content profile> <downloadable id>".
    std::string streamKey;
    std::vector<std::shared_ptr<const ManifestUrl>> urls;
    MimeType mimeType;
    MimeCodec codecs;
    int32_t contentProfile = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelAspectX = 1;
    int32_t pixelAspectY = 1;
    std::vector<int32_t> channels;
    bool hd = false;
    bool superhd = false;
    // kbit/s; the order of a track's streams.
    int32_t nominalBitrate = 0;
    std::vector<Protection> protections;
    // Hash algorithm to value, for timed-text streams.
    std::map<std::string, std::string> hashes;
};

class ManifestTrack {
public:
    enum Type { NONE = -1, AUDIO = 0, VIDEO = 1, TIMED_TEXT = 2, TRICK_PLAY = 3 };

    explicit ManifestTrack(const std::shared_ptr<Manifest>& manifest) : manifest(manifest) {}

    std::weak_ptr<Manifest> manifest;
    std::string trackId;
    std::string kindText;
    std::string defaultTimedTextTrackId;
    std::vector<std::string> disallowedTimedTextTrackIds;
    int32_t type = NONE;
    std::vector<std::shared_ptr<ManifestStream>> streams;
    // "<BCP 47>| <ISO 639-1>| <ISO 639-2>| <description>|"
    std::string languageDescription;
    int32_t isNative = 1;
    int32_t kind = 0;
    bool stereo3d = false;
};

class Manifest {
public:
    Manifest() : duration(0, 1000) {}
    explicit Manifest(const TimeValue& duration) : duration(duration) {}

    TimeValue duration;
    std::string movieId;
    int32_t manifestIndex = 0;
    // False on a provisional first manifest that a later one is to replace.
    bool isFinal = true;
    // Set on every manifest queued after the first.
    bool isReplacement = false;
    std::vector<std::shared_ptr<ManifestTrack>> tracks;
    std::vector<std::shared_ptr<ManifestServingLocation>> servingLocations;
    std::map<uint32_t, std::shared_ptr<ManifestServer>> servers;
    // (audio track id, timed-text track id), most preferred first.
    std::vector<std::pair<std::string, std::string>> preferredTrackCombinations;
};

// Compares shared pointers by the objects they point to.
template <typename Compare, typename Pointer>
struct DereferenceCompare {
    bool operator()(const Pointer& a, const Pointer& b) const { return Compare()(*a, *b); }
};

// The MIME type text of a content profile; empty for unknown profiles.
std::string mimeTypeForProfile(int32_t contentProfile);

}  // namespace ase

// The codecs text of a content profile (RFC 6381, or the timed-text format
// name); empty for unknown profiles.
std::string profileToCodecs(int32_t contentProfile);
}  // namespace quorvex

#endif
