// The player object's conversion of the script's title description into
// manifest records.

#include <algorithm>

#include "ContentProfiles.h"
#include "Manifest.h"
#include "PlayerBridge.h"

namespace quorvex {
namespace zeq {

using base::Variant;

namespace {

// Text by the script's rule: a string as it is, other kinds converted.
bool readText(const Variant& map, const char* key, std::string* out) {
    bool ok = true;
    *out = map.mapString(key, &ok);
    return ok;
}

bool readInt(const Variant& map, const char* key, int32_t* out) {
    bool ok = true;
    *out = map.mapInt(key, &ok);
    return ok;
}

int32_t audioTypeOf(int32_t scriptType) {
    switch (scriptType) {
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

// One stream of the track, or empty when a required value is missing or
// the profile has no name in the table.
std::shared_ptr<ase::ManifestStream> buildStream(const Variant& map,
                                                 const std::shared_ptr<ase::ManifestTrack>& track) {
    auto stream = std::make_shared<ase::ManifestStream>(track);
    std::string id, profileName;
    if (!readText(map, "id", &id) || !readText(map, "profile", &profileName)) return nullptr;
    const ContentProfile profile = contentProfileFromName(profileName);
    if (profile == -1) return nullptr;
    stream->contentProfile = profile;
    stream->streamKey = std::to_string(profile) + " " + id;
    stream->mimeType.parse(profileToMimeType(profile));
    stream->codecs.parseCodecs(profileToCodecs(profile), false);
    if (track->type == ase::ManifestTrack::AUDIO) {
        int32_t channels = 0;
        if (!readInt(map, "channels", &channels)) return nullptr;
        stream->channels = {channels};
    } else {
        if (!readInt(map, "res_w", &stream->width) || !readInt(map, "res_h", &stream->height) ||
            !readInt(map, "pix_w", &stream->pixelAspectX) || !readInt(map, "pix_h", &stream->pixelAspectY))
            return nullptr;
    }
    if (!readInt(map, "bitrate", &stream->nominalBitrate)) return nullptr;
    const Variant& urls = map["urls"];
    if (urls.type() != Variant::Type::Array) return nullptr;
    PlayerBridge::buildStreamUrls(urls, stream);
    return stream;
}

// The streams of the track: a non-map element drops the whole track, a bad
// stream only itself.
ZVErr buildStreams(const Variant& trackMap, const std::shared_ptr<ase::ManifestTrack>& track) {
    const Variant& streams = trackMap["streams"];
    if (streams.type() != Variant::Type::Array) return ZVErr_Bad;
    for (const Variant& element : streams.array()) {
        if (element.type() != Variant::Type::StringMap) return ZVErr_Bad;
        if (std::shared_ptr<ase::ManifestStream> stream = buildStream(element, track))
            track->streams.push_back(std::move(stream));
    }
    return ZVErr_OK;
}

ZVErr buildAudioTrack(const Variant& map, const std::shared_ptr<ase::Manifest>& manifest,
                      std::shared_ptr<ase::ManifestTrack>* out) {
    auto track = std::make_shared<ase::ManifestTrack>(manifest);
    track->type = ase::ManifestTrack::AUDIO;
    track->stereo3d = false;
    std::string texts[4];
    const char* keys[4] = {"bcp47", "iso639_1", "iso639_2", "desc"};
    for (int i = 0; i < 4; ++i)
        if (!readText(map, keys[i], &texts[i])) return ZVErr_Bad;
    track->languageDescription = texts[0] + "| " + texts[1] + "| " + texts[2] + "| " + texts[3] + "|";
    bool ok = true;
    const bool native = map.mapBool("isnative", &ok);
    if (!ok) return ZVErr_Bad;
    track->isNative = native ? 1 : 0;
    int32_t audioType = 0;
    if (!readInt(map, "audiotype", &audioType)) return ZVErr_Bad;
    track->kind = audioTypeOf(audioType);
    const ZVErr result = buildStreams(map, track);
    if (result.ok()) *out = track;
    return result;
}

}  // namespace

ZVErr PlayerBridge::buildStreamUrls(const Variant& urls, const std::shared_ptr<ase::ManifestStream>& stream) {
    std::vector<std::shared_ptr<const ase::ManifestUrl>> list;
    if (urls.type() == Variant::Type::Array) {
        for (const Variant& element : urls.array()) {
            if (element.type() != Variant::Type::StringMap) continue;
            auto url = std::make_shared<ase::ManifestUrl>();
            url->stream = stream;
            const Variant& text = element["url"];
            url->url = net::AseUrl(text.type() == Variant::Type::String ? text.string() : std::string());
            const Variant& cdn = element["cdnid"];
            url->locationId = cdn.stringValue();
            url->serverId = static_cast<uint32_t>(cdn.integerValue());
            list.push_back(std::move(url));
        }
    }
    stream->urls = std::move(list);
    return ZVErr_OK;
}

ZVErr PlayerBridge::buildVideoTrack(const Variant& map, const std::shared_ptr<ase::Manifest>& manifest,
                                    std::shared_ptr<ase::ManifestTrack>* out) {
    auto track = std::make_shared<ase::ManifestTrack>(manifest);
    track->type = ase::ManifestTrack::VIDEO;
    track->isNative = 1;
    track->stereo3d = map.mapBool("stereo3d");
    const ZVErr result = buildStreams(map, track);
    if (result.ok()) *out = track;
    return result;
}

ZVErr PlayerBridge::buildManifest(const Variant& request, std::shared_ptr<ase::Manifest>* out) {
    const Variant& description = request["manifest"];
    if (description.type() != Variant::Type::StringMap) return ZVErr_Bad;
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(0, 1));
    *out = manifest;

    const Variant& cdninfo = request["cdninfo"];
    if (cdninfo.type() == Variant::Type::Array) {
        std::vector<std::shared_ptr<ase::ManifestServingLocation>> locations;
        for (const Variant& element : cdninfo.array()) {
            if (element.type() != Variant::Type::StringMap) continue;
            auto location = std::make_shared<ase::ManifestServingLocation>();
            location->id = element.mapString("id");
            location->rank = 1;
            location->level = 1;
            location->weight = 100;
            locations.push_back(std::move(location));
        }
        manifest->servingLocations = std::move(locations);
    }

    const Variant& tracks = description["tracks"];
    if (tracks.type() != Variant::Type::Array) return ZVErr_Bad;
    for (const Variant& element : tracks.array()) {
        if (element.type() != Variant::Type::StringMap) continue;
        std::shared_ptr<ase::ManifestTrack> track;
        ZVErr result = ZVErr_Bad;
        switch (element.mapInt("type")) {
            case 1:
                result = buildVideoTrack(element, manifest, &track);
                break;
            case 0:
                result = buildAudioTrack(element, manifest, &track);
                break;
            default:
                continue;
        }
        if (result.ok() && track) manifest->tracks.push_back(std::move(track));
    }
    for (const std::shared_ptr<ase::ManifestTrack>& track : manifest->tracks)
        std::sort(track->streams.begin(), track->streams.end(),
                  ase::DereferenceCompare<ase::ManifestStream::NominalBitrateCompare,
                                          std::shared_ptr<ase::ManifestStream>>());
    return ZVErr_OK;
}

}  // namespace zeq
}  // namespace quorvex
