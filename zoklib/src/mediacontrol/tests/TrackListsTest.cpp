// The audio and subtitle lists built from a manifest's tracks.
#include <gtest/gtest.h>

#include "Manifest.h"
#include "MediaControlInternal.h"

namespace quorvex {
namespace mediacontrol {
namespace {

struct AudioCase {
    const char* name;
    std::string description;
    std::string streamKey;
    std::vector<int32_t> channels;
    bool withStream;
    bool listed;
    std::string language;
    std::string language2;
    std::string language3;
    std::string languageDescription;
    int32_t codec;
};

TEST(TrackListsTest, AudioTracks) {
    const AudioCase cases[] = {
        {"complete", "en| en| eng| English|", "24583 a", {6}, true, true, "en", "en", "eng", "English", 2},
        {"blank parts", "en| | | English|", "24577 a", {2}, true, true, "en", "", "", "English", 3},
        {"dolby digital",
         "de| de| deu| Deutsch|",
         "24585 a",
         {6},
         true,
         true,
         "de",
         "de",
         "deu",
         "Deutsch",
         4},
        {"last profile",
         "de| de| deu| Deutsch|",
         "24587 a",
         {6},
         true,
         true,
         "de",
         "de",
         "deu",
         "Deutsch",
         4},
        {"unknown profile",
         "de| de| deu| Deutsch|",
         "24588 a",
         {6},
         true,
         true,
         "de",
         "de",
         "deu",
         "Deutsch",
         -1},
        {"profile below the table",
         "de| de| deu| Deutsch|",
         "24576 a",
         {6},
         true,
         true,
         "de",
         "de",
         "deu",
         "Deutsch",
         -1},
        {"three fields", "en| en| eng", "24583 a", {6}, true, false, "", "", "", "", 0},
        {"empty description", "", "24583 a", {6}, true, false, "", "", "", "", 0},
        {"no streams", "en| en| eng| English|", "", {}, false, false, "", "", "", "", 0},
        {"no channels", "en| en| eng| English|", "24583 a", {}, true, false, "", "", "", "", 0},
        {"key with one item", "en| en| eng| English|", "24583", {2}, true, false, "", "", "", "", 0},
        {"key with three items", "en| en| eng| English|", "24583 a b", {2}, true, false, "", "", "", "", 0},
        {"key without a number", "en| en| eng| English|", "x a", {2}, true, false, "", "", "", "", 0},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto manifest = std::make_shared<ase::Manifest>();
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = ase::ManifestTrack::AUDIO;
        track->trackId = "A1";
        track->kindText = "PRIMARY";
        track->kind = 5;
        track->isNative = 0;
        track->defaultTimedTextTrackId = "T9";
        track->disallowedTimedTextTrackIds = {"T2"};
        track->languageDescription = c.description;
        if (c.withStream) {
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = c.streamKey;
            stream->channels = c.channels;
            track->streams.push_back(stream);
        }
        manifest->tracks.push_back(track);
        std::vector<IMediaControl::AudioTrackInfo> audio;
        std::vector<IMediaControl::SubtitleTrackInfo> subtitles;
        std::vector<int32_t> indexes;
        MediaControlInternal::buildTrackLists(*manifest, audio, subtitles, indexes);
        ASSERT_EQ(c.listed ? 1u : 0u, audio.size());
        if (!c.listed) continue;
        const IMediaControl::AudioTrackInfo& info = audio[0];
        EXPECT_EQ("A1", info.id);
        EXPECT_EQ(c.language, info.language);
        EXPECT_EQ(c.language2, info.language2);
        EXPECT_EQ(c.language3, info.language3);
        EXPECT_EQ(c.languageDescription, info.languageDescription);
        EXPECT_EQ("PRIMARY", info.rawTrackType);
        EXPECT_EQ(2, info.trackType);
        EXPECT_EQ(c.codec, info.codec);
        EXPECT_EQ(c.channels.front(), info.channels);
        EXPECT_FALSE(info.isNative);
        EXPECT_EQ(std::vector<std::string>({"T2"}), info.disallowedSubtitleTracks);
        EXPECT_EQ("T9", info.defaultSubtitleTrack);
    }
}

TEST(TrackListsTest, KindsMapToTrackTypes) {
    struct Case {
        int32_t kind;
        int32_t audioType;
        int32_t subtitleType;
    };
    const Case cases[] = {{1, 0, -1}, {2, -1, 1}, {3, -1, 0},  {4, 1, -1},
                          {5, 2, -1}, {6, -1, 2}, {0, -1, -1}, {-3, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto manifest = std::make_shared<ase::Manifest>();
        for (int32_t type : {ase::ManifestTrack::AUDIO, ase::ManifestTrack::TIMED_TEXT}) {
            auto track = std::make_shared<ase::ManifestTrack>(manifest);
            track->type = type;
            track->kind = c.kind;
            track->languageDescription = "en| en| eng| English|";
            auto stream = std::make_shared<ase::ManifestStream>(track);
            stream->streamKey = "24583 a";
            stream->channels = {2};
            track->streams.push_back(stream);
            manifest->tracks.push_back(track);
        }
        std::vector<IMediaControl::AudioTrackInfo> audio;
        std::vector<IMediaControl::SubtitleTrackInfo> subtitles;
        std::vector<int32_t> indexes;
        MediaControlInternal::buildTrackLists(*manifest, audio, subtitles, indexes);
        ASSERT_EQ(1u, audio.size());
        ASSERT_EQ(1u, subtitles.size());
        EXPECT_EQ(c.audioType, audio[0].trackType);
        EXPECT_EQ(c.subtitleType, subtitles[0].trackType);
    }
}

TEST(TrackListsTest, SubtitleIndexesNameManifestPositions) {
    auto manifest = std::make_shared<ase::Manifest>();
    const std::pair<int32_t, const char*> tracks[] = {
        {ase::ManifestTrack::VIDEO, ""},
        {ase::ManifestTrack::TIMED_TEXT, "en| en| eng| English|"},
        {ase::ManifestTrack::TIMED_TEXT, "bad| description"},
        {ase::ManifestTrack::AUDIO, "en| en| eng| English|"},
        {ase::ManifestTrack::TIMED_TEXT, "fr| fr| fra| French|"},
    };
    int n = 0;
    for (const auto& t : tracks) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = t.first;
        track->trackId = "T" + std::to_string(n++);
        track->languageDescription = t.second;
        manifest->tracks.push_back(track);
    }
    std::vector<IMediaControl::AudioTrackInfo> audio;
    std::vector<IMediaControl::SubtitleTrackInfo> subtitles;
    std::vector<int32_t> indexes;
    MediaControlInternal::buildTrackLists(*manifest, audio, subtitles, indexes);
    ASSERT_EQ(2u, subtitles.size());
    EXPECT_EQ("T1", subtitles[0].id);
    EXPECT_EQ("T4", subtitles[1].id);
    EXPECT_EQ(std::vector<int32_t>({1, 4}), indexes);
    EXPECT_TRUE(audio.empty());  // no streams
    EXPECT_EQ(std::vector<bool>({false}), MediaControlInternal::burnedInFlags(*manifest));
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
