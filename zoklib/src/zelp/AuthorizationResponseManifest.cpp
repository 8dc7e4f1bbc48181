// The streaming manifest of an authorisation answer.

#include <algorithm>
#include <map>

#include "AuthorizationResponse.h"
#include "Log.h"
#include "Manifest.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

typedef AuthorizationResponse::StreamLimits Limits;
typedef std::vector<std::shared_ptr<const ase::ManifestUrl>> Urls;

// Protected profiles: the ones a playback of type 1 may use.
bool isClassA(ContentProfile p) {
    return (p >= 1 && p <= 12) || (p >= 17 && p <= 20) || p == 0x6003 || p == 0x6004 || p == 0x6007;
}

bool keepsProfile(int32_t playbackType, ContentProfile p) {
    if (playbackType == 1) return isClassA(p);
    if (playbackType == 2) return !isClassA(p);
    return true;
}

// The URLs of a list whose CDN is a server of the manifest, unsorted.
Urls buildUrlList(const UrlList& list, const std::shared_ptr<ase::ManifestStream>& stream,
                  const ase::Manifest& manifest) {
    Urls urls;
    for (const UrlEntity& entry : list) {
        const auto server = manifest.servers.find(entry.cdnId);
        if (server == manifest.servers.end()) {
            base::Log::warn(TRACE_ZELP, "No ManifestServer for cdnId %d", static_cast<int>(entry.cdnId));
            continue;
        }
        auto url = std::make_shared<ase::ManifestUrl>();
        url->stream = stream;
        url->url = net::AseUrl(entry.url);
        url->locationId = server->second->locationId;
        url->serverId = entry.cdnId;
        urls.push_back(std::move(url));
    }
    return urls;
}

void sortUrls(Urls& urls) {
    std::sort(
        urls.begin(), urls.end(),
        ase::DereferenceCompare<ase::ManifestUrl::UrlCompareLess, std::shared_ptr<const ase::ManifestUrl>>());
}

// A stream of the downloadable with its URLs, or none (logged) when no URL
// is left.
std::shared_ptr<ase::ManifestStream> makeStream(const DownloadableEntity& downloadable,
                                                ContentProfile profile,
                                                const std::shared_ptr<ase::ManifestTrack>& track,
                                                const ase::Manifest& manifest) {
    auto stream = std::make_shared<ase::ManifestStream>(track);
    Urls urls = buildUrlList(*downloadable.downloadUrls, stream, manifest);
    if (urls.empty()) {
        base::Log::error(TRACE_ZELP, "Ignoring downloadableId %s - no urls",
                         downloadable.downloadableId.c_str());
        return nullptr;
    }
    sortUrls(urls);
    stream->streamKey = std::to_string(profile) + " " + downloadable.downloadableId;
    stream->urls = std::move(urls);
    stream->mimeType.parse(ase::mimeTypeForProfile(profile));
    const std::string codecs = profileToCodecs(profile);
    if (!codecs.empty()) stream->codecs.parseCodecs(codecs, false);
    stream->contentProfile = profile;
    return stream;
}

size_t buildVideoTracks(const AuthorizationResponse& response, const Limits& limits,
                        const std::shared_ptr<ase::Manifest>& manifest) {
    size_t added = 0;
    for (const VideoTrackEntity& entity : *response.getVideoTracks()) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        for (const VideoDownloadableEntity& downloadable : *entity.downloadables) {
            const ContentProfile profile = downloadable.profile.getContentProfile();
            if (!keepsProfile(limits.playbackType, profile)) continue;
            const uint32_t w = downloadable.resolution.width, h = downloadable.resolution.height;
            if (w < limits.minWidth || w > limits.maxWidth || h < limits.minHeight || h > limits.maxHeight) {
                base::Log::info(TRACE_ZELP,
                                "Ignoring video stream, resolution %d x %d out of range %d - %d x %d - %d",
                                int(w), int(h), int(limits.minWidth), int(limits.maxWidth),
                                int(limits.minHeight), int(limits.maxHeight));
                continue;
            }
            const auto stream = makeStream(downloadable, profile, track, *manifest);
            if (!stream) continue;
            stream->width = int32_t(w);
            stream->height = int32_t(h);
            stream->pixelAspectX = int32_t(downloadable.pixelAspect.width);
            stream->pixelAspectY = int32_t(downloadable.pixelAspect.height);
            stream->hd = downloadable.hd;
            stream->superhd = downloadable.superHd;
            stream->nominalBitrate = int32_t(downloadable.bitrate);
            track->streams.push_back(stream);
        }
        if (track->streams.empty()) {
            base::Log::info(TRACE_ZELP, "Ignoring video track - no streams");
            continue;
        }
        track->stereo3d = entity.stereo3d;
        track->type = ase::ManifestTrack::VIDEO;
        if (!entity.burnedInSubtitles->empty()) {
            track->languageDescription = entity.burnedInSubtitles->front().getDescription();
            track->isNative = 0;
            track->kind = 3;
        }
        manifest->tracks.push_back(track);
        ++added;
    }
    return added;
}

int32_t audioKind(int audioType) {
    switch (audioType) {
        case 0:
            return 1;
        case 1:
            return 4;
        case 2:
            return 5;
        default:
            return 0;
    }
}

size_t buildAudioTracks(const AuthorizationResponse& response, const Limits& limits,
                        const std::shared_ptr<ase::Manifest>& manifest) {
    size_t added = 0;
    for (const AudioGroupEntity& group : *response.getAudioGroups()) {
        for (const AudioTrackEntity& entity : *group.audioTracks) {
            auto track = std::make_shared<ase::ManifestTrack>(manifest);
            for (const AudioDownloadableEntity& downloadable : *entity.downloadables) {
                const uint32_t bitrate = downloadable.bitrate;
                if (bitrate < limits.minAudioBitrate || bitrate > limits.maxAudioBitrate) {
                    base::Log::info(TRACE_ZELP,
                                    "Ignoring audio stream, bitrate %u kbps out of range %u - %u kbps",
                                    bitrate, limits.minAudioBitrate, limits.maxAudioBitrate);
                    continue;
                }
                const auto stream =
                    makeStream(downloadable, downloadable.profile.getContentProfile(), track, *manifest);
                if (!stream) continue;
                stream->channels = {int32_t(entity.channels)};
                stream->nominalBitrate = int32_t(bitrate);
                track->streams.push_back(stream);
            }
            if (track->streams.empty()) {
                base::Log::info(TRACE_ZELP, "Ignoring audio track - no streams");
                continue;
            }
            track->trackId = entity.audioTrackId;
            track->defaultTimedTextTrackId = entity.defaultTimedTextTrackId;
            track->disallowedTimedTextTrackIds = entity.disallowedTimedTextTrackIds;
            track->type = ase::ManifestTrack::AUDIO;
            track->languageDescription = entity.language->getDescription();
            track->isNative = entity.isNative ? 1 : 0;
            track->kind = audioKind(group.getAudioType());
            track->kindText = group.getAudioTypeId();
            track->stereo3d = false;
            manifest->tracks.push_back(track);
            ++added;
        }
    }
    return added;
}

int32_t timedTextKind(int timedTextType) {
    switch (timedTextType) {
        case 0:
            return 3;
        case 1:
            return 2;
        case 2:
            return 6;
        default:
            return 0;
    }
}

void buildTimedTextTracks(const AuthorizationResponse& response,
                          const std::shared_ptr<ase::Manifest>& manifest) {
    for (const TimedTextTrackEntity& entity : *response.getTimedTextTracks()) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        for (const TimedTextDownloadableEntity& downloadable : *entity.downloadables) {
            const auto stream =
                makeStream(downloadable, downloadable.profile.getContentProfile(), track, *manifest);
            if (!stream) continue;
            stream->hashes = downloadable.hashes;
            track->streams.push_back(stream);
        }
        if (track->streams.empty()) {
            base::Log::info(TRACE_ZELP, "Ignoring timed text track - no streams");
            continue;
        }
        track->trackId = entity.timedTextTrackId;
        track->type = ase::ManifestTrack::TIMED_TEXT;
        track->languageDescription = entity.language->getDescription();
        track->isNative = 0;
        track->kind = timedTextKind(entity.getTimedTextType());
        track->kindText = entity.getTimedTextTypeName();
        track->stereo3d = false;
        manifest->tracks.push_back(track);
    }
}

void buildTrickPlayTracks(const AuthorizationResponse& response,
                          const std::shared_ptr<ase::Manifest>& manifest) {
    for (const TrickPlayEntity& entity : *response.getTrickPlays()) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        auto stream = std::make_shared<ase::ManifestStream>(track);
        Urls urls = buildUrlList(*entity.downloadUrls, stream, *manifest);
        if (urls.empty()) {
            base::Log::error(TRACE_ZELP, "Ignoring trickPlayId %d - no urls",
                             static_cast<int>(entity.trickPlayId));
            continue;
        }
        sortUrls(urls);
        stream->width = int32_t(entity.resolution.width);
        stream->height = int32_t(entity.resolution.height);
        stream->pixelAspectX = int32_t(entity.pixelAspect.width);
        stream->pixelAspectY = int32_t(entity.pixelAspect.height);
        stream->urls = std::move(urls);
        track->streams.push_back(stream);
        track->trackId = std::to_string(entity.trickPlayId);
        track->type = ase::ManifestTrack::TRICK_PLAY;
        manifest->tracks.push_back(track);
    }
}

}  // namespace

ZVErr AuthorizationResponse::createManifest(const AuthorizationResponse& response, uint32_t movieId,
                                            const StreamLimits& limits, std::shared_ptr<ase::Manifest>& out) {
    const auto manifest = std::make_shared<ase::Manifest>();
    out = manifest;
    manifest->movieId = std::to_string(movieId);

    std::string fallback;
    for (const LocationEntity& entity : *response.getLocations()) {
        auto location = std::make_shared<ase::ManifestServingLocation>();
        location->id = entity.locationId;
        location->rank = entity.rank;
        location->level = entity.level;
        location->weight = entity.weight;
        manifest->servingLocations.push_back(location);
        fallback = entity.locationId;
    }

    for (const CdnEntity& entity : *response.getCdns()) {
        std::string locationId = entity.locationId;
        const bool known = std::any_of(
            manifest->servingLocations.begin(), manifest->servingLocations.end(),
            [&](const std::shared_ptr<ase::ManifestServingLocation>& l) { return l->id == locationId; });
        if (!known) {
            base::Log::error(TRACE_ZELP, "Error: location %s not found in authorization response for %s",
                             locationId.c_str(), manifest->movieId.c_str());
            if (fallback.empty()) continue;
            locationId = fallback;
        }
        auto server = std::make_shared<ase::ManifestServer>();
        server->name = entity.name;
        server->type = entity.cdnType;
        server->id = entity.cdnId;
        server->locationId = locationId;
        server->rank = entity.rank;
        server->lowGrade = entity.lowGrade;
        manifest->servers[entity.cdnId] = server;
    }

    if (buildVideoTracks(response, limits, manifest) == 0) {
        base::Log::error(TRACE_ZELP, "No video tracks left after blacklisting");
        return ZVErr(ZVErr_MC_StreamSetIncomplete);
    }
    if (buildAudioTracks(response, limits, manifest) == 0) {
        base::Log::error(TRACE_ZELP, "No audio tracks left after blacklisting");
        return ZVErr(ZVErr_MC_StreamSetIncomplete);
    }
    buildTimedTextTracks(response, manifest);
    buildTrickPlayTracks(response, manifest);

    for (const auto& track : manifest->tracks)
        std::stable_sort(track->streams.begin(), track->streams.end(),
                         ase::DereferenceCompare<ase::ManifestStream::NominalBitrateCompare,
                                                 std::shared_ptr<ase::ManifestStream>>());

    std::map<uint32_t, std::vector<std::pair<std::string, std::string>>> byOrder;
    for (const PreferredTrackCombinationEntity& pair : *response.getPreferredTrackCombinations())
        byOrder[pair.preferenceOrder].emplace_back(pair.audioTrackId, pair.timedTextTrackId);
    manifest->preferredTrackCombinations.clear();
    for (const auto& group : byOrder)
        manifest->preferredTrackCombinations.insert(manifest->preferredTrackCombinations.end(),
                                                    group.second.begin(), group.second.end());
    return ZVErr();
}

}  // namespace zelp
}  // namespace quorvex
