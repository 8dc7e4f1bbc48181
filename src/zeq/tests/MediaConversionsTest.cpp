// The pure conversions of the media bridges: content profiles, video types,
// times and the manifest a script describes.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ContentProfiles.h"
#include "JsonText.h"
#include "Manifest.h"
#include "MediaBridge.h"
#include "ScaledTime.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

using quorvex::test::parseJson;

TEST(ContentProfilesTest, NamesCodesMimeTypesAndCodecs) {
    struct Case {
        const char* name;
        int32_t code;
        int32_t later;
        const char* mime;
        const char* codecs;
    };
    const Case cases[] = {
        {"playready-mpeg4p2-piff", 1, -1, "video/mp4", "mp4v.20"},
        {"playready-h264mpl30-dash", 7, -1, "video/x-qvrx-mp4", "avc1.4D021E"},
        {"playready-h264mpl31-dash", 8, 8, "video/x-qvrx-mp4", "avc1.4D021F"},
        {"nodrm-h264bpl13-dash", 13, 13, "video/x-qvrx-mp4", "avc1.42001E"},
        {"playready-h264mpl30-m2ts", 17, 17, "video/mpeg", "avc1.4D021E"},
        {"playready-h264shpl40-dash", 12, 12, "video/x-qvrx-mp4", "avc1.640028,avc1.800028"},
        {"playready-oggvorbis-2-piff", 0x6003, 0x6003, "audio/ogg;codec=", "ovrb"},
        {"dd-5.1-m2ts", 0x600B, 0x600B, "audio/mpeg", "ac-3"},
        {"ddplus-5.1-dash", 0x6005, 0x6005, "audio/mp4", "ec-3"},
        {"dfxp-ls-sdh", 0xC002, 0xC002, "text/dfxp-ls-sdh", "dfxp-ls-sdh"},
        {"DFXP-LS-SDH", -1, -1, "", ""},
        {"", -1, -1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.code, contentProfileFromName(c.name));
        EXPECT_EQ(c.later, laterContentProfileFromName(c.name));
        EXPECT_EQ(c.mime, profileToMimeType(c.code));
        EXPECT_EQ(c.codecs, profileToCodecs(c.code));
        if (c.code != -1) {
            EXPECT_EQ(c.name, contentProfileToName(c.code));
        }
    }
    EXPECT_EQ("", profileToCodecs(0x600C));
    EXPECT_EQ("", profileToMimeType(0));
    EXPECT_EQ("", contentProfileToName(0));
}

TEST(ContentProfilesTest, VideoTypeWords) {
    const std::pair<const char*, int32_t> cases[] = {
        {"3D", 1}, {"2D", 0}, {"default", 0}, {"3d", -1}, {"", -1}};
    for (const auto& c : cases) EXPECT_EQ(c.second, videoTypeFromString(c.first)) << c.first;
}

TEST(ScaledTimeTest, ConversionsBetweenUnits) {
    struct Case {
        int64_t value;
        uint32_t unit;
        uint32_t to;
        int64_t expected;
    };
    const int64_t max = std::numeric_limits<int64_t>::max();
    const int64_t min = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {90000, 2, 1, 1000},  {90000, 2, 0, 500},       {1234, 1, 1, 1234},   {1, 1, 3, 10000},
        {-1, 1, 3, -10000},  // before the start stays before the start
        {-1999, 3, 1, 0},    // truncated toward zero
        {5, 1, 4, 0},        // no unit 4
        {5, 7, 1, 0},         {max, 7, 7, 0},           {max / 2, 1, 3, max},  // saturates instead of
                                                                               // wrapping
        {min / 2, 1, 3, min}, {max, 3, 0, max / 20000},  // exact although value * 500 does not fit
    };
    for (const Case& c : cases) {
        ScaledTime time(static_cast<uint64_t>(c.value), c.unit);
        EXPECT_EQ(c.expected, time.valueIn(c.to)) << c.value << " in unit " << c.unit << " to " << c.to;
    }
}

TEST(ScaledTimeTest, MillisecondsSaturateAtTheScriptLimits) {
    struct Case {
        int64_t value;
        uint32_t unit;
        int32_t expected;
    };
    const Case cases[] = {
        {3000000000LL, 1, std::numeric_limits<int32_t>::max()},
        {-3000000000LL, 1, std::numeric_limits<int32_t>::min()},
        {2147483647LL, 1, 2147483647},
        {900000, 2, 10000},
        {-5000, 1, -5000},
        {12345, 4, 0},
    };
    for (const Case& c : cases) {
        const ScaledTime time(static_cast<uint64_t>(c.value), c.unit);
        EXPECT_EQ(c.expected, time.milliseconds()) << c.value;
        EXPECT_EQ(Variant(static_cast<long long>(c.expected)), scriptTime(time));
    }
    EXPECT_TRUE(scriptTime(ScaledTime::invalid()).isNull());
}

// Every width saturates: the engine's 64-bit and 32-bit unsigned milliseconds
// as the script's, whatever the unit.
TEST(ScaledTimeTest, MillisecondsSaturateInEveryWidth) {
    const ScaledTime farAt10MHz(2000000000000000ull, 3);  // 2e11 ms
    EXPECT_EQ(200000000000, farAt10MHz.milliseconds<int64_t>());
    EXPECT_EQ(std::numeric_limits<uint32_t>::max(), farAt10MHz.milliseconds<uint32_t>());
    EXPECT_EQ(std::numeric_limits<int32_t>::max(), farAt10MHz.milliseconds());
    const ScaledTime beyond64Bits(std::numeric_limits<int64_t>::max(), 0);  // x2 in ms
    EXPECT_EQ(std::numeric_limits<int64_t>::max(), beyond64Bits.milliseconds<int64_t>());
    EXPECT_EQ(std::numeric_limits<uint64_t>::max() >> 1, beyond64Bits.milliseconds<uint64_t>());
    const ScaledTime before(static_cast<uint64_t>(-90000), 2);
    EXPECT_EQ(-1000, before.milliseconds<int64_t>());
    EXPECT_EQ(0u, before.milliseconds<uint32_t>());
    EXPECT_EQ(0u, ScaledTime(5, 4).milliseconds<uint64_t>());
}

TEST(ScaledTimeTest, ComparisonsInTheFinestUnit) {
    const ScaledTime second(1000, 1), sameSecond(90000, 2), later(1001, 1), badA(5, 4), badB(9, 7);
    const ScaledTime before(static_cast<uint64_t>(-1), 1);
    EXPECT_TRUE(second <= sameSecond);
    EXPECT_FALSE(second < sameSecond);
    EXPECT_TRUE(second < later);
    EXPECT_FALSE(later <= second);
    // Unknown units count as 0: equal and not less.
    EXPECT_TRUE(badA <= badB);
    EXPECT_FALSE(badA < badB);
    EXPECT_FALSE(badB < badA);
    // A negative position is before the start, not after every other one.
    EXPECT_TRUE(before < ScaledTime(0, 1));
    // The valid flag is not looked at.
    ScaledTime unknown = ScaledTime::invalid();
    EXPECT_TRUE(unknown <= ScaledTime(0, 1));
}

// A valid description: two video streams out of bitrate order, two audio
// streams of one track and one of another.
const char* const kDescription = R"({
  "cdn_id": 17, "cdn_name": "edge", "duration": 60000,
  "video_streams": [
    {"url": "http://127.0.0.1/v3", "content_profile": "playready-h264mpl30-dash", "downloadable_id": "v3", "bitrate": 3000},
    {"url": "http://127.0.0.1/v1", "content_profile": "playready-h264bpl30-piff", "downloadable_id": "42", "bitrate": 1000}
  ],
  "audio_streams": [
    {"url": "http://127.0.0.1/a2", "content_profile": "heaac-2-dash", "downloadable_id": "a2", "bitrate": 192,
     "track_id": "A1", "language": "en", "channels": "2.0"},
    {"url": "http://127.0.0.1/a1", "content_profile": "ddplus-5.1-dash", "downloadable_id": "a1", "bitrate": 96,
     "track_id": "A1", "channels": "5.1"},
    {"url": "http://127.0.0.1/b1", "content_profile": "heaac-2-dash", "downloadable_id": "b1", "bitrate": 64,
     "track_id": "B", "language": "fr", "channels": "2.0"}
  ]
})";

TEST(ScriptManifestTest, BuildsTheWholeManifest) {
    const auto manifest = MediaBridge::scriptManifestToManifest(parseJson(kDescription), -7);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ("-7", manifest->movieId);
    EXPECT_EQ(60000u, manifest->duration.ticks());
    EXPECT_EQ(1000u, manifest->duration.timescale());
    ASSERT_EQ(1u, manifest->servingLocations.size());
    const auto& location = *manifest->servingLocations[0];
    EXPECT_EQ("17", location.id);
    EXPECT_EQ(1u, location.rank);
    EXPECT_EQ(1u, location.level);
    EXPECT_EQ(100u, location.weight);
    ASSERT_EQ(1u, manifest->servers.count(17));
    const auto& server = *manifest->servers.at(17);
    EXPECT_EQ("edge", server.name);
    EXPECT_EQ("oca", server.type);
    EXPECT_EQ("17", server.locationId);
    EXPECT_EQ(1u, server.rank);
    EXPECT_FALSE(server.lowGrade);

    ASSERT_EQ(3u, manifest->tracks.size());
    const auto& video = *manifest->tracks[0];
    EXPECT_EQ(ase::ManifestTrack::VIDEO, video.type);
    ASSERT_EQ(2u, video.streams.size());
    EXPECT_EQ("2 42", video.streams[0]->streamKey);  // sorted by bitrate
    EXPECT_EQ(1000, video.streams[0]->nominalBitrate);
    EXPECT_EQ("7 v3", video.streams[1]->streamKey);
    EXPECT_EQ(2, video.streams[0]->contentProfile);
    EXPECT_TRUE(video.streams[0]->codecs.valid());
    ASSERT_EQ(1u, video.streams[0]->urls.size());
    const auto& url = *video.streams[0]->urls[0];
    EXPECT_EQ("17", url.locationId);
    EXPECT_EQ(17u, url.serverId);
    EXPECT_EQ(video.streams[0], url.stream.lock());
    EXPECT_EQ(manifest, video.manifest.lock());

    const auto& english = *manifest->tracks[1];
    EXPECT_EQ(ase::ManifestTrack::AUDIO, english.type);
    EXPECT_EQ("A1", english.trackId);
    EXPECT_EQ("en| | | |", english.languageDescription);
    ASSERT_EQ(2u, english.streams.size());
    EXPECT_EQ(std::vector<int32_t>{6}, english.streams[0]->channels);  // 96 before 192
    EXPECT_EQ(std::vector<int32_t>{2}, english.streams[1]->channels);
    EXPECT_EQ("B", manifest->tracks[2]->trackId);
    EXPECT_EQ("fr| | | |", manifest->tracks[2]->languageDescription);
}

TEST(ScriptManifestTest, SmallValidDescriptions) {
    auto description = parseJson(kDescription);
    description["video_streams"] = Variant::Array();
    description.remove("cdn_name");
    description["cdn_id"] = "23";
    const auto manifest = MediaBridge::scriptManifestToManifest(description, 1);
    ASSERT_NE(nullptr, manifest);
    EXPECT_TRUE(manifest->tracks[0]->streams.empty());
    EXPECT_EQ("", manifest->servers.at(23)->name);
    EXPECT_EQ("23", manifest->servingLocations[0]->id);
}

// Any unusable part discards the whole description.
TEST(ScriptManifestTest, AnyUnusablePartFailsTheWhole) {
    struct Case {
        const char* what;
        std::function<void(Variant&)> spoil;
    };
    const Case cases[] = {
        {"not a map", [](Variant& d) { d = Variant::Array(); }},
        {"cdn_id missing", [](Variant& d) { d.remove("cdn_id"); }},
        {"cdn_id an array", [](Variant& d) { d["cdn_id"] = Variant::Array(); }},
        {"duration missing", [](Variant& d) { d.remove("duration"); }},
        {"negative duration", [](Variant& d) { d["duration"] = -1; }},
        {"video_streams a map", [](Variant& d) { d["video_streams"] = Variant::StringMap(); }},
        {"audio_streams missing", [](Variant& d) { d.remove("audio_streams"); }},
        {"video element not a map", [](Variant& d) { d["video_streams"][0] = 5; }},
        {"video url missing", [](Variant& d) { d["video_streams"][1].remove("url"); }},
        {"unknown video profile", [](Variant& d) { d["video_streams"][1]["content_profile"] = "h265"; }},
        {"video bitrate missing", [](Variant& d) { d["video_streams"][0].remove("bitrate"); }},
        {"downloadable id missing", [](Variant& d) { d["video_streams"][0].remove("downloadable_id"); }},
        {"audio channels 7.1", [](Variant& d) { d["audio_streams"][2]["channels"] = "7.1"; }},
        {"audio channels missing", [](Variant& d) { d["audio_streams"][1].remove("channels"); }},
        {"new track without language", [](Variant& d) { d["audio_streams"][2].remove("language"); }},
        {"audio track id missing", [](Variant& d) { d["audio_streams"][0].remove("track_id"); }},
        {"unknown audio profile", [](Variant& d) { d["audio_streams"][1]["content_profile"] = "opus"; }},
    };
    for (const Case& c : cases) {
        Variant description = parseJson(kDescription);
        c.spoil(description);
        EXPECT_EQ(nullptr, MediaBridge::scriptManifestToManifest(description, 1)) << c.what;
    }
}

// An audio track whose id is empty is an audio track of its own, never the
// video track (whose id is empty too).
TEST(ScriptManifestTest, AudioNeverJoinsTheVideoTrack) {
    Variant description = parseJson(kDescription);
    description["audio_streams"][0]["track_id"] = "";
    description["audio_streams"][1]["track_id"] = "";
    const auto manifest = MediaBridge::scriptManifestToManifest(description, 1);
    ASSERT_NE(nullptr, manifest);
    EXPECT_EQ(2u, manifest->tracks[0]->streams.size());
    EXPECT_EQ(ase::ManifestTrack::AUDIO, manifest->tracks[1]->type);
    EXPECT_EQ("", manifest->tracks[1]->trackId);
    EXPECT_EQ(2u, manifest->tracks[1]->streams.size());
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
