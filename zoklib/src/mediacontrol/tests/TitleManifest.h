#ifndef QUORVEX_MEDIACONTROL_TESTS_TITLEMANIFEST_H
#define QUORVEX_MEDIACONTROL_TESTS_TITLEMANIFEST_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Manifest.h"

namespace quorvex {
namespace test {

// One track of a test title: a single stream served from the title's file.
struct TitleTrack {
    int32_t type;  // 1 video, 0 audio
    std::string title;
    int32_t profile;
    std::string id;
    std::string language;  // "" leaves the track without a description
};

// A manifest of the given tracks at one serving location ("L1", server 1),
// each stream's URL made from its title; video streams have the given
// size, audio streams two channels when the track names a language.
inline std::shared_ptr<ase::Manifest> makeTitleManifest(
    int32_t seconds, const std::vector<TitleTrack>& tracks,
    const std::function<std::string(const std::string&)>& url, int32_t videoWidth, int32_t videoHeight) {
    auto m = std::make_shared<ase::Manifest>(ase::TimeValue(int64_t(seconds) * 1000, 1000));
    auto location = std::make_shared<ase::ManifestServingLocation>();
    location->id = "L1";
    location->rank = location->level = 1;
    location->weight = 100;
    m->servingLocations.push_back(location);
    auto server = std::make_shared<ase::ManifestServer>();
    server->id = 1;
    server->name = "cdn1";
    server->locationId = "L1";
    server->rank = 1;
    m->servers[1] = server;
    for (const TitleTrack& t : tracks) {
        auto track = std::make_shared<ase::ManifestTrack>(m);
        track->type = t.type;
        track->trackId = t.id;
        if (!t.language.empty()) track->languageDescription = t.language;
        auto stream = std::make_shared<ase::ManifestStream>(track);
        stream->contentProfile = t.profile;
        stream->mimeType.parse(ase::mimeTypeForProfile(t.profile));
        stream->nominalBitrate = 150;
        stream->width = t.type == 1 ? videoWidth : 0;
        stream->height = t.type == 1 ? videoHeight : 0;
        if (t.type == 0 && !t.language.empty()) stream->channels = {2};
        stream->streamKey = std::to_string(t.profile) + " " + t.title;
        auto u = std::make_shared<ase::ManifestUrl>();
        u->stream = stream;
        u->url = net::AseUrl(url(t.title));
        u->locationId = "L1";
        u->serverId = 1;
        stream->urls.push_back(u);
        track->streams.push_back(stream);
        m->tracks.push_back(track);
    }
    return m;
}

}  // namespace test
}  // namespace quorvex

#endif
