// The title description a script hands to the player object's open, as
// JSON: the conversion never throws or reads outside the text, it fails only
// for a "manifest" that is not a map or "tracks" that is not an array, and
// what it builds is linked and whole: audio and video tracks only, every
// stream of a known profile with one channel count for audio, its URLs
// pointing back at it, and each track's streams in bitrate order.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "ContentProfiles.h"
#include "Manifest.h"
#include "PlayerBridge.h"
#include "Variant.h"

using namespace quorvex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const base::Variant request = base::Variant::fromJSON(in);
    std::shared_ptr<ase::Manifest> manifest;
    const ZVErr result = zeq::PlayerBridge::buildManifest(request, &manifest);
    const base::Variant& description = request["manifest"];
    const bool wellFormed = description.type() == base::Variant::Type::StringMap &&
                            description["tracks"].type() == base::Variant::Type::Array;
    if (result.ok() != wellFormed) __builtin_trap();
    if (description.type() == base::Variant::Type::StringMap && !manifest) __builtin_trap();
    if (!manifest) return 0;
    if (!result.ok() && !manifest->tracks.empty()) __builtin_trap();
    for (const auto& track : manifest->tracks) {
        if (track->type != ase::ManifestTrack::AUDIO && track->type != ase::ManifestTrack::VIDEO)
            __builtin_trap();
        if (track->manifest.lock() != manifest) __builtin_trap();
        for (size_t s = 0; s < track->streams.size(); ++s) {
            const auto& stream = track->streams[s];
            if (stream->track.lock() != track) __builtin_trap();
            if (contentProfileToName(stream->contentProfile).empty()) __builtin_trap();
            if (track->type == ase::ManifestTrack::AUDIO && stream->channels.size() != 1) __builtin_trap();
            if (s > 0 && track->streams[s - 1]->nominalBitrate > stream->nominalBitrate) __builtin_trap();
            for (const auto& url : stream->urls)
                if (url->stream.lock() != stream) __builtin_trap();
        }
    }
    return 0;
}
