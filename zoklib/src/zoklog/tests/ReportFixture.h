#ifndef QUORVEX_ZOKLOG_TESTS_REPORTFIXTURE_H
#define QUORVEX_ZOKLOG_TESTS_REPORTFIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "Manifest.h"

namespace quorvex {
namespace test {

struct StreamSpec {
    std::string key;  // "<profile> <downloadable id>"
    int32_t bitrate;
};

// A manifest with one audio, one video and one timed-text track, the
// streams given, and two servers in two serving locations.
inline std::shared_ptr<ase::Manifest> reportManifest(const std::vector<StreamSpec>& audio,
                                                     const std::vector<StreamSpec>& video) {
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(3600, 1));
    auto addTrack = [&](int32_t type, const std::vector<StreamSpec>& streams, ase::MimeType::Type mime) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = type;
        for (const StreamSpec& spec : streams) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = spec.key;
            stream->nominalBitrate = spec.bitrate;
            stream->mimeType.parse(mime == ase::MimeType::AUDIO   ? "audio/mp4"
                                   : mime == ase::MimeType::VIDEO ? "video/mp4"
                                                                  : "text/xml");
            track->streams.push_back(stream);
        }
        manifest->tracks.push_back(track);
    };
    addTrack(ase::ManifestTrack::AUDIO, audio, ase::MimeType::AUDIO);
    addTrack(ase::ManifestTrack::VIDEO, video, ase::MimeType::VIDEO);
    addTrack(ase::ManifestTrack::TIMED_TEXT, {{"1 t1", 0}}, ase::MimeType::TEXT);
    auto location = [&](const char* id, uint32_t level, uint32_t weight) {
        auto l = std::make_shared<ase::ManifestServingLocation>();
        l->id = id;
        l->level = level;
        l->weight = weight;
        manifest->servingLocations.push_back(l);
    };
    location("east", 1, 60);
    location("west", 2, 40);
    auto server = [&](uint32_t id, const char* name, const char* locationId, uint32_t rank) {
        auto s = std::make_shared<ase::ManifestServer>();
        s->id = id;
        s->name = name;
        s->locationId = locationId;
        s->rank = rank;
        manifest->servers[id] = s;
    };
    server(3, "c3", "east", 2);
    server(5, "c5", "west", 1);
    return manifest;
}

// The shared URL of a manifest stream.
inline std::shared_ptr<const ase::ManifestUrl> streamUrl(const std::shared_ptr<ase::Manifest>& manifest,
                                                         size_t track, size_t stream, const std::string& url,
                                                         uint32_t serverId) {
    auto result = std::make_shared<ase::ManifestUrl>();
    result->stream = manifest->tracks[track]->streams[stream];
    result->url = url;
    result->serverId = serverId;
    return result;
}

}  // namespace test
}  // namespace quorvex

#endif
