#include <algorithm>

#include "ContentProfiles.h"
#include "Manifest.h"
#include "MediaBridge.h"

// The manifest a script hands to open: one CDN, one video track, audio
// tracks grouped by their ids. All or nothing: any unusable entry discards
// the whole description.

namespace quorvex {
namespace zeq {

namespace {
// The stream of one entry with its one URL, or empty when a required entry
// is missing or its profile is unknown.
std::shared_ptr<ase::ManifestStream> makeScriptStream(const base::Variant& entry,
                                                      const std::shared_ptr<ase::ManifestTrack>& track,
                                                      const std::string& locationId, uint32_t serverId) {
    bool ok = true;
    const std::string url = entry.mapString("url", &ok);
    if (!ok) return nullptr;
    const std::string profileName = entry.mapString("content_profile", &ok);
    if (!ok) return nullptr;
    const ContentProfile profile = contentProfileFromName(profileName);
    if (profile == -1) return nullptr;
    const std::string downloadableId = entry.mapString("downloadable_id", &ok);
    if (!ok) return nullptr;
    const int32_t bitrate = entry.mapInt("bitrate", &ok);
    if (!ok) return nullptr;

    auto stream = std::make_shared<ase::ManifestStream>(track);
    auto location = std::make_shared<ase::ManifestUrl>();
    location->stream = stream;
    location->url = net::AseUrl(url);
    location->locationId = locationId;
    location->serverId = serverId;
    stream->urls.push_back(std::move(location));
    stream->streamKey = std::to_string(profile) + " " + downloadableId;
    stream->mimeType.parse(profileToMimeType(profile));
    const std::string codecs = profileToCodecs(profile);
    if (!codecs.empty()) stream->codecs.parseCodecs(codecs, false);
    stream->contentProfile = profile;
    stream->nominalBitrate = bitrate;
    return stream;
}
}  // namespace

std::shared_ptr<ase::Manifest> MediaBridge::scriptManifestToManifest(const base::Variant& description,
                                                                     int32_t movieId) {
    if (description.type() != base::Variant::Type::StringMap) return nullptr;
    bool ok = true;
    const int32_t cdnId = description.mapInt("cdn_id", &ok);
    if (!ok) return nullptr;
    const std::string cdnIdText = std::to_string(cdnId);
    const std::string cdnName = description.mapString("cdn_name");
    const int32_t duration = description.mapInt("duration", &ok);
    if (!ok) return nullptr;
    const base::Variant& videoStreams = description["video_streams"];
    const base::Variant& audioStreams = description["audio_streams"];
    if (videoStreams.type() != base::Variant::Type::Array ||
        audioStreams.type() != base::Variant::Type::Array)
        return nullptr;

    // A negative duration is not a length: it would wrap to a huge tick count.
    if (duration < 0) return nullptr;
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(static_cast<uint64_t>(duration), 1000));
    manifest->movieId = std::to_string(movieId);

    auto location = std::make_shared<ase::ManifestServingLocation>();
    location->id = cdnIdText;
    location->rank = 1;
    location->level = 1;
    location->weight = 100;
    manifest->servingLocations.push_back(location);

    const uint32_t serverId = static_cast<uint32_t>(cdnId);
    auto server = std::make_shared<ase::ManifestServer>();
    server->name = cdnName;
    server->type = "oca";
    server->id = serverId;
    server->locationId = cdnIdText;
    server->rank = 1;
    server->lowGrade = false;
    manifest->servers[serverId] = server;

    auto video = std::make_shared<ase::ManifestTrack>(manifest);
    video->type = ase::ManifestTrack::VIDEO;
    video->stereo3d = false;
    manifest->tracks.push_back(video);

    for (const base::Variant& entry : videoStreams.array()) {
        if (entry.type() != base::Variant::Type::StringMap) return nullptr;
        auto stream = makeScriptStream(entry, video, cdnIdText, serverId);
        if (!stream) return nullptr;
        video->streams.push_back(std::move(stream));
    }

    for (const base::Variant& entry : audioStreams.array()) {
        if (entry.type() != base::Variant::Type::StringMap) return nullptr;
        const std::string trackId = entry.mapString("track_id", &ok);
        if (!ok) return nullptr;
        std::shared_ptr<ase::ManifestTrack> track;
        for (const auto& existing : manifest->tracks)
            if (existing->type == ase::ManifestTrack::AUDIO && existing->trackId == trackId) {
                track = existing;
                break;
            }
        if (!track) {
            const std::string language = entry.mapString("language", &ok);
            if (!ok) return nullptr;
            track = std::make_shared<ase::ManifestTrack>(manifest);
            track->type = ase::ManifestTrack::AUDIO;
            track->trackId = trackId;
            track->languageDescription = language + "| | | |";
            manifest->tracks.push_back(track);
        }
        auto stream = makeScriptStream(entry, track, cdnIdText, serverId);
        if (!stream) return nullptr;
        const std::string channels = entry.mapString("channels", &ok);
        if (!ok) return nullptr;
        if (channels == "2.0")
            stream->channels = {2};
        else if (channels == "5.1")
            stream->channels = {6};
        else
            return nullptr;
        track->streams.push_back(std::move(stream));
    }

    for (const auto& track : manifest->tracks)
        std::stable_sort(track->streams.begin(), track->streams.end(),
                         ase::DereferenceCompare<ase::ManifestStream::NominalBitrateCompare,
                                                 std::shared_ptr<ase::ManifestStream>>());
    return manifest;
}

}  // namespace zeq
}  // namespace quorvex
