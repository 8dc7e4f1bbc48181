// Builds media control's audio and subtitle lists from manifest tracks
// made of arbitrary text: one track a line, tab-separated fields (type,
// kind, language description, stream key, comma-separated channels; a line
// without a fourth field has no stream). Every subtitle entry must map to a
// timed-text track of the same id, every audio entry come from an audio
// track with a stream and channels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Manifest.h"
#include "MediaControlInternal.h"

using namespace quorvex;

namespace {

std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, delimiter)) parts.push_back(part);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    auto manifest = std::make_shared<ase::Manifest>();
    int n = 0;
    for (const std::string& line : split(text, '\n')) {
        const std::vector<std::string> fields = split(line, '\t');
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->trackId = std::to_string(n++);
        track->type = fields.empty() ? -1 : std::atoi(fields[0].c_str()) % 5 - 1;
        if (fields.size() > 1) track->kind = std::atoi(fields[1].c_str());
        if (fields.size() > 2) track->languageDescription = fields[2];
        if (fields.size() > 3) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = fields[3];
            if (fields.size() > 4)
                for (const std::string& channel : split(fields[4], ','))
                    stream->channels.push_back(std::atoi(channel.c_str()));
            track->streams.push_back(stream);
        }
        manifest->tracks.push_back(track);
    }
    std::vector<mediacontrol::IMediaControl::AudioTrackInfo> audio;
    std::vector<mediacontrol::IMediaControl::SubtitleTrackInfo> subtitles;
    std::vector<int32_t> indexes;
    mediacontrol::MediaControlInternal::buildTrackLists(*manifest, audio, subtitles, indexes);
    if (indexes.size() != subtitles.size()) std::abort();
    for (size_t k = 0; k < indexes.size(); ++k) {
        const ase::ManifestTrack& track = *manifest->tracks.at(static_cast<size_t>(indexes[k]));
        if (track.type != ase::ManifestTrack::TIMED_TEXT || track.trackId != subtitles[k].id) std::abort();
    }
    for (const auto& info : audio) {
        const ase::ManifestTrack& track = *manifest->tracks.at(std::stoul(info.id));
        if (track.type != ase::ManifestTrack::AUDIO || track.streams.empty() ||
            track.streams[0]->channels.empty() || info.codec < -1 || info.codec > 4)
            std::abort();
    }
    mediacontrol::MediaControlInternal::burnedInFlags(*manifest);
    return 0;
}
