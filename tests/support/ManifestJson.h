#ifndef QUORVEX_TEST_MANIFESTJSON_H
#define QUORVEX_TEST_MANIFESTJSON_H

#include <string>

#include "Manifest.h"
#include "Variant.h"

namespace quorvex {
namespace test {

// A streaming manifest as a JSON tree, for comparing with what an
// independent model computes: every field that building a manifest sets, in
// the manifest's own orders. Header only.
inline base::Variant manifestToVariant(const ase::Manifest& manifest) {
    using base::Variant;
    static const char* const kTypes[] = {"", "application", "audio", "video", "text", "image"};
    Variant::StringMap root;
    root["movieId"] = manifest.movieId;
    Variant::Array locations;
    for (const auto& l : manifest.servingLocations)
        locations.push_back(Variant::StringMap{{"id", l->id},
                                               {"rank", static_cast<long long>(l->rank)},
                                               {"level", static_cast<long long>(l->level)},
                                               {"weight", static_cast<long long>(l->weight)}});
    root["servingLocations"] = locations;
    Variant::Array servers;
    for (const auto& entry : manifest.servers) {
        const ase::ManifestServer& s = *entry.second;
        servers.push_back(Variant::StringMap{{"id", static_cast<long long>(s.id)},
                                             {"name", s.name},
                                             {"type", s.type},
                                             {"locationId", s.locationId},
                                             {"rank", static_cast<long long>(s.rank)},
                                             {"lowGrade", s.lowGrade}});
    }
    root["servers"] = servers;
    Variant::Array tracks;
    for (const auto& track : manifest.tracks) {
        Variant::StringMap t;
        t["trackId"] = track->trackId;
        t["type"] = track->type;
        t["kind"] = track->kind;
        t["rawType"] = track->kindText;
        t["languageDescription"] = track->languageDescription;
        t["isNative"] = track->isNative != 0;
        t["stereo3d"] = track->stereo3d;
        t["defaultTimedTextTrackId"] = track->defaultTimedTextTrackId;
        Variant::Array disallowed;
        for (const std::string& id : track->disallowedTimedTextTrackIds) disallowed.push_back(id);
        t["disallowedTimedTextTrackIds"] = disallowed;
        Variant::Array streams;
        for (const auto& stream : track->streams) {
            Variant::StringMap s;
            s["streamKey"] = stream->streamKey;
            s["contentProfile"] = stream->contentProfile;
            s["mimeType"] = stream->mimeType.valid() ? std::string(kTypes[stream->mimeType.type()]) + "/" +
                                                           stream->mimeType.subtype()
                                                     : std::string();
            s["codecsValid"] = stream->codecs.valid();
            s["width"] = stream->width;
            s["height"] = stream->height;
            s["pixelAspect"] = Variant::Array{stream->pixelAspectX, stream->pixelAspectY};
            Variant::Array channels;
            for (const int32_t c : stream->channels) channels.push_back(c);
            s["channels"] = channels;
            s["hd"] = stream->hd;
            s["superHd"] = stream->superhd;
            s["bitrate"] = stream->nominalBitrate;
            Variant::StringMap hashes;
            for (const auto& hash : stream->hashes) hashes[hash.first] = hash.second;
            s["hashes"] = hashes;
            Variant::Array urls;
            for (const auto& url : stream->urls)
                urls.push_back(Variant::StringMap{{"url", url->url.str()},
                                                  {"locationId", url->locationId},
                                                  {"cdnId", static_cast<long long>(url->serverId)}});
            s["urls"] = urls;
            streams.push_back(s);
        }
        t["streams"] = streams;
        tracks.push_back(t);
    }
    root["tracks"] = tracks;
    Variant::Array pairs;
    for (const auto& pair : manifest.preferredTrackCombinations)
        pairs.push_back(Variant::Array{pair.first, pair.second});
    root["preferredTrackCombinations"] = pairs;
    return root;
}

}  // namespace test
}  // namespace quorvex

#endif
