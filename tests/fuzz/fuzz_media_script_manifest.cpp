// The manifest a script hands to the media object's open, as JSON: the
// conversion never throws or reads outside the text, and a manifest it
// answers is whole: one video track first, every stream of a known profile
// with exactly one URL at the one server, audio streams with two or six
// channels, and each track's streams in bitrate order.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ContentProfiles.h"
#include "Manifest.h"
#include "MediaBridge.h"
#include "Variant.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const base::Variant description = base::Variant::fromJSON(in);
    const auto manifest = zeq::MediaBridge::scriptManifestToManifest(description, 81);
    if (!manifest) return 0;
    if (manifest->tracks.empty() || manifest->tracks[0]->type != ase::ManifestTrack::VIDEO) __builtin_trap();
    if (manifest->servers.size() != 1 || manifest->servingLocations.size() != 1) __builtin_trap();
    const uint32_t serverId = manifest->servers.begin()->first;
    size_t streams = 0;
    for (size_t t = 0; t < manifest->tracks.size(); ++t) {
        const auto& track = *manifest->tracks[t];
        if (t > 0 && track.type != ase::ManifestTrack::AUDIO) __builtin_trap();
        for (size_t s = 0; s < track.streams.size(); ++s) {
            const auto& stream = *track.streams[s];
            ++streams;
            if (contentProfileToName(stream.contentProfile).empty()) __builtin_trap();
            if (stream.urls.size() != 1 || stream.urls[0]->serverId != serverId) __builtin_trap();
            if (track.type == ase::ManifestTrack::AUDIO && stream.channels != std::vector<int32_t>{2} &&
                stream.channels != std::vector<int32_t>{6})
                __builtin_trap();
            if (s > 0 && track.streams[s - 1]->nominalBitrate > stream.nominalBitrate) __builtin_trap();
        }
    }
    if (streams != description["video_streams"].size() + description["audio_streams"].size()) __builtin_trap();
    return 0;
}
