#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "JsonText.h"
#include "Manifest.h"
#include "PlayerBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

using quorvex::test::parseJson;

// The records in one line: serving locations, then each track with its
// streams and their URLs.
std::string describe(const ase::Manifest& manifest) {
    std::ostringstream out;
    out << "L[";
    for (const auto& location : manifest.servingLocations)
        out << location->id << "/" << location->rank << location->level << location->weight << ";";
    out << "]";
    for (const auto& track : manifest.tracks) {
        out << " T" << track->type << (track->stereo3d ? "s" : "") << " n" << track->isNative << " k"
            << track->kind;
        if (!track->languageDescription.empty()) out << " '" << track->languageDescription << "'";
        if (track->manifest.lock().get() != &manifest) out << " unlinked";
        out << " {";
        for (const auto& stream : track->streams) {
            out << "(" << stream->streamKey << " " << stream->nominalBitrate;
            if (track->type == 1)
                out << " " << stream->width << "x" << stream->height << " " << stream->pixelAspectX << ":"
                    << stream->pixelAspectY;
            for (int32_t channels : stream->channels) out << " ch" << channels;
            for (const auto& url : stream->urls) {
                out << " <" << url->url.str() << "|" << url->locationId << "|" << url->serverId << ">";
                if (url->stream.lock() != stream) out << "unlinked";
            }
            if (stream->track.lock() != track) out << " unlinked";
            out << ")";
        }
        out << "}";
    }
    return out.str();
}

const char kVideo[] =
    R"({"type":1,"streams":[{"id":"v1","profile":"playready-h264mpl30-dash","res_w":1280,"res_h":720,)"
    R"("pix_w":1,"pix_h":1,"bitrate":1750,"urls":[{"url":"http://c/v1","cdnid":12}]}]})";
const char kAudio[] =
    R"({"type":0,"bcp47":"en","iso639_1":"en","iso639_2":"eng","desc":"English","isnative":true,)"
    R"("audiotype":0,"streams":[{"id":"a1","profile":"heaac-2-dash","channels":2,"bitrate":96,"urls":[]}]})";
const char kVideoRecords[] = "T1 n1 k0 {(7 v1 1750 1280x720 1:1 <http://c/v1|12|12>)}";
const char kAudioRecords[] = "T0 n1 k1 'en| en| eng| English|' {(24582 a1 96 ch2)}";

std::string request(const std::string& tracks, const std::string& cdninfo = R"([{"id":"c1"}])") {
    return R"({"cdninfo":)" + cdninfo + R"(,"manifest":{"tracks":[)" + tracks + "]}}";
}

TEST(PlayerManifestTest, ScriptDescriptionsBecomeManifestRecordsAndBadPartsAreLeftOutQuietly) {
    const std::string video = kVideo, audio = kAudio, videoRecords = kVideoRecords,
                      audioRecords = kAudioRecords;
    auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        EXPECT_NE(std::string::npos, at) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string request;
        bool ok;
        std::string records;
    } cases[] = {
        {"good title", request(video + "," + audio), true,
         "L[c1/11100;] " + videoRecords + " " + audioRecords},
        {"manifest not a map", R"({"cdninfo":[],"manifest":"x"})", false, ""},
        // The serving locations are already on the manifest that is given up.
        {"no tracks", R"({"cdninfo":[{"id":"c1"}],"manifest":{"other":1}})", false, "L[c1/11100;]"},
        {"tracks not an array", R"({"manifest":{"tracks":{}}})", false, "L[]"},
        {"no cdninfo, track without type is audio", request(replace(audio, R"("type":0,)", ""), "null"), true,
         "L[] " + audioRecords},
        {"cdninfo element without id, non-map skipped", request(audio, R"([{"x":1},"s",{"id":5}])"), true,
         "L[/11100;5/11100;] " + audioRecords},
        {"type 2 skipped, non-map track skipped",
         request(replace(video, R"("type":1)", R"("type":2)") + ",7," + audio), true,
         "L[c1/11100;] " + audioRecords},
        {"audio without desc dropped", request(video + "," + replace(audio, R"("desc":"English",)", "")),
         true, "L[c1/11100;] " + videoRecords},
        {"audio without isnative dropped", request(replace(audio, R"("isnative":true,)", "") + "," + video),
         true, "L[c1/11100;] " + videoRecords},
        {"second video stream a string drops the track",
         request(replace(video, "]}]}", R"(]},"s"]})") + "," + audio), true, "L[c1/11100;] " + audioRecords},
        {"video without streams dropped", request(R"({"type":1,"streams":{}})"), true, "L[c1/11100;]"},
        {"empty streams accepted", request(R"({"type":1,"stereo3d":"true","streams":[]})"), true,
         "L[c1/11100;] T1s n1 k0 {}"},
        {"unknown profile dropped", request(replace(video, "playready-h264mpl30-dash", "nosuch")), true,
         "L[c1/11100;] T1 n1 k0 {}"},
        {"simplesdh accepted", request(replace(video, "playready-h264mpl30-dash", "simplesdh")), true,
         "L[c1/11100;] T1 n1 k0 {(49153 v1 1750 1280x720 1:1 <http://c/v1|12|12>)}"},
        {"video stream without pix_h dropped", request(replace(video, R"(,"pix_h":1)", "")), true,
         "L[c1/11100;] T1 n1 k0 {}"},
        {"audio stream without channels dropped", request(replace(audio, R"("channels":2,)", "")), true,
         "L[c1/11100;] T0 n1 k1 'en| en| eng| English|' {}"},
        {"stream without urls dropped",
         request(replace(video, R"(,"urls":[{"url":"http://c/v1","cdnid":12}])", "")), true,
         "L[c1/11100;] T1 n1 k0 {}"},
        {"cdnid as text, url not a string, non-map url skipped",
         request(replace(video, R"([{"url":"http://c/v1","cdnid":12}])",
                         R"([{"url":5,"cdnid":"12"},3,{"other":1}])")),
         true, "L[c1/11100;] T1 n1 k0 {(7 v1 1750 1280x720 1:1 <|12|12> <||0>)}"},
        {"audio types",
         request(replace(audio, R"("audiotype":0)", R"("audiotype":2)") + "," +
                 replace(replace(audio, R"("audiotype":0)", R"("audiotype":7)"), "true", "false")),
         true,
         "L[c1/11100;] T0 n1 k5 'en| en| eng| English|' {(24582 a1 96 ch2)} T0 n0 k0 'en| en| eng| English|' "
         "{(24582 a1 96 ch2)}"},
        {"streams sorted by bitrate",
         request(
             R"({"type":1,"streams":[)"
             R"({"id":"h","profile":"playready-h264mpl30-dash","res_w":1,"res_h":1,"pix_w":1,"pix_h":1,"bitrate":3000,"urls":[]},)"
             R"({"id":"l","profile":"playready-h264mpl30-dash","res_w":1,"res_h":1,"pix_w":1,"pix_h":1,"bitrate":500,"urls":[]},)"
             R"({"id":"m","profile":"playready-h264mpl30-dash","res_w":1,"res_h":1,"pix_w":1,"pix_h":1,"bitrate":"1750","urls":[]}]})"),
         true, "L[c1/11100;] T1 n1 k0 {(7 l 500 1x1 1:1)(7 m 1750 1x1 1:1)(7 h 3000 1x1 1:1)}"},
    };
    for (const Case& c : cases) {
        std::shared_ptr<ase::Manifest> manifest;
        const ZVErr result = PlayerBridge::buildManifest(parseJson(c.request), &manifest);
        EXPECT_EQ(c.ok ? uint32_t(ZVErr_OK) : uint32_t(ZVErr_Bad), result.code()) << c.name;
        EXPECT_EQ(c.records, manifest ? describe(*manifest) : "") << c.name;
    }
}

TEST(PlayerManifestTest, StreamsCarryTheirProfilesMimeTypeAndCodecs) {
    std::shared_ptr<ase::Manifest> manifest;
    ASSERT_TRUE(
        PlayerBridge::buildManifest(parseJson(request(std::string(kVideo) + "," + kAudio)), &manifest).ok());
    ASSERT_EQ(2u, manifest->tracks.size());
    const ase::ManifestStream& video = *manifest->tracks[0]->streams.at(0);
    EXPECT_EQ(7, video.contentProfile);
    EXPECT_EQ(ase::MimeType::VIDEO, video.mimeType.type());
    EXPECT_TRUE(video.codecs.valid());
    ASSERT_EQ(1u, video.codecs.videoTypes().size());
    EXPECT_EQ(ase::MimeCodec::AVC1, video.codecs.videoTypes()[0]);
    const ase::ManifestStream& audio = *manifest->tracks[1]->streams.at(0);
    EXPECT_EQ(ase::MimeType::AUDIO, audio.mimeType.type());
    ASSERT_EQ(1u, audio.codecs.audioTypes().size());
    EXPECT_EQ(ase::MimeCodec::MP4A, audio.codecs.audioTypes()[0]);
    EXPECT_EQ(0u, manifest->duration.ticks());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
