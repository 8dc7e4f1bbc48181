#ifndef QUORVEX_TEST_MANIFESTJSON_H
#define QUORVEX_TEST_MANIFESTJSON_H

#include <cstdint>
#include <memory>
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

// The manifest that tree describes (as manifestToVariant writes it; the
// codecs and the duration are not in it: the duration is given).
inline std::shared_ptr<ase::Manifest> manifestFromVariant(const base::Variant& root,
                                                          uint64_t durationMs = 0) {
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(durationMs, 1000));
    manifest->movieId = root["movieId"].stringValue();
    for (const base::Variant& l : root["servingLocations"].array()) {
        auto location = std::make_shared<ase::ManifestServingLocation>();
        location->id = l.mapString("id");
        location->rank = static_cast<uint32_t>(l.mapInt("rank"));
        location->level = static_cast<uint32_t>(l.mapInt("level"));
        location->weight = static_cast<uint32_t>(l.mapInt("weight"));
        manifest->servingLocations.push_back(location);
    }
    for (const base::Variant& v : root["servers"].array()) {
        auto server = std::make_shared<ase::ManifestServer>();
        server->id = static_cast<uint32_t>(v.mapInt("id"));
        server->name = v.mapString("name");
        server->type = v.mapString("type");
        server->locationId = v.mapString("locationId");
        server->rank = static_cast<uint32_t>(v.mapInt("rank"));
        server->lowGrade = v.mapBool("lowGrade");
        manifest->servers[server->id] = server;
    }
    for (const base::Variant& t : root["tracks"].array()) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->trackId = t.mapString("trackId");
        track->type = t.mapInt("type", nullptr, ase::ManifestTrack::NONE);
        track->kind = t.mapInt("kind");
        track->kindText = t.mapString("rawType");
        track->languageDescription = t.mapString("languageDescription");
        track->isNative = t.mapBool("isNative") ? 1 : 0;
        track->stereo3d = t.mapBool("stereo3d");
        track->defaultTimedTextTrackId = t.mapString("defaultTimedTextTrackId");
        for (const base::Variant& id : t["disallowedTimedTextTrackIds"].array())
            track->disallowedTimedTextTrackIds.push_back(id.stringValue());
        for (const base::Variant& v : t["streams"].array()) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = v.mapString("streamKey");
            stream->contentProfile = v.mapInt("contentProfile");
            stream->mimeType.parse(v.mapString("mimeType"));
            stream->width = v.mapInt("width");
            stream->height = v.mapInt("height");
            const base::Variant& aspect = v["pixelAspect"];
            stream->pixelAspectX = aspect[size_t(0)].integerValue(nullptr, 1);
            stream->pixelAspectY = aspect[size_t(1)].integerValue(nullptr, 1);
            for (const base::Variant& c : v["channels"].array()) stream->channels.push_back(c.integerValue());
            stream->hd = v.mapBool("hd");
            stream->superhd = v.mapBool("superHd");
            stream->nominalBitrate = v.mapInt("bitrate");
            for (const auto& hash : v["hashes"].map()) stream->hashes[hash.first] = hash.second.stringValue();
            for (const base::Variant& u : v["urls"].array()) {
                auto url = std::make_shared<ase::ManifestUrl>();
                url->stream = stream;
                url->url = net::AseUrl(u.mapString("url"));
                url->locationId = u.mapString("locationId");
                url->serverId = static_cast<uint32_t>(u.mapInt("cdnId"));
                stream->urls.push_back(url);
            }
            track->streams.push_back(stream);
        }
        manifest->tracks.push_back(track);
    }
    for (const base::Variant& pair : root["preferredTrackCombinations"].array())
        manifest->preferredTrackCombinations.emplace_back(pair[size_t(0)].stringValue(),
                                                          pair[size_t(1)].stringValue());
    return manifest;
}

}  // namespace test
}  // namespace quorvex

#endif
