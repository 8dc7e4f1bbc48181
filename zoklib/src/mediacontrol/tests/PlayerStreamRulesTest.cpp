#include "PlayerStreamRules.h"

#include <gtest/gtest.h>

#include <map>

#include "Manifest.h"
#include "MapConfig.h"
#include "ZLib.h"
#include "ZVError.h"

namespace quorvex {
namespace mediacontrol {
namespace {

using namespace PlayerStreamRules;

using ase::MapConfig;

struct TrackSpec {
    int32_t type;
    std::string id;
    bool native;
    bool stereo3d;
};

std::shared_ptr<ase::Manifest> manifestOf(const std::vector<TrackSpec>& specs) {
    auto manifest = std::make_shared<ase::Manifest>();
    for (const TrackSpec& spec : specs) {
        auto track = std::make_shared<ase::ManifestTrack>(manifest);
        track->type = spec.type;
        track->trackId = spec.id;
        track->isNative = spec.native ? 1 : 0;
        track->stereo3d = spec.stereo3d;
        manifest->tracks.push_back(track);
    }
    return manifest;
}

TEST(PlayerStreamRulesTest, StreamKeyProfileFamilyAndClearFlag) {
    struct Case {
        std::string key;
        int32_t profile;
        int32_t family;
        bool clear;
    } cases[] = {
        {"4 abc", 4, 0, false},       {"24581 abc", 0x6005, 1, true},
        {"16 x", 16, 1, true},        {"12 x", 12, 1, false},
        {"20 x", 20, 2, false},       {"one", -1, 255, true},
        {"4 a b", -1, 255, true},     {"", -1, 255, true},
        {"x 1", -1, 255, true},       {"24580 d", 0x6004, 1, false},
        {"24587 d", 0x600B, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const int32_t profile = profileOfStreamKey(c.key);
        EXPECT_EQ(c.profile, profile);
        EXPECT_EQ(c.family, profileFamily(profile));
        EXPECT_EQ(c.clear, isClearContent(profile));
    }
}

TEST(PlayerStreamRulesTest, LargestVideoSizeOverBothProfileLists) {
    device::ISystem::Capability capability;
    uint32_t w = 7, h = 7;
    largestVideoSize(capability, w, h);
    EXPECT_EQ(0u, w);
    EXPECT_EQ(0u, h);
    capability.videoProfiles = {2};
    capability.unavailableVideoProfiles = {8};
    largestVideoSize(capability, w, h);
    EXPECT_EQ(1280u, w);
    EXPECT_EQ(720u, h);
    capability.videoProfiles.push_back(99);
    largestVideoSize(capability, w, h);
    EXPECT_EQ(1920u, w);
    EXPECT_EQ(1080u, h);
}

TEST(PlayerStreamRulesTest, ChooseTracks) {
    const int A = ase::ManifestTrack::AUDIO, V = ase::ManifestTrack::VIDEO,
              T = ase::ManifestTrack::TIMED_TEXT;
    struct Case {
        const char* name;
        std::vector<TrackSpec> tracks;
        std::string preferred;
        int32_t videoType;
        uint32_t result;
        std::vector<int32_t> audio, video;
        int32_t defaultAudio, selectedVideo;
    } cases[] = {
        {"preferred beats native",
         {{A, "A", true, false}, {V, "v", false, false}, {A, "B", false, false}},
         "B",
         0,
         ZVErr_OK,
         {0, 2},
         {1},
         1,
         0},
        {"2D chosen after a 3D track",
         {{A, "a", true, false}, {A, "b", false, false}, {V, "v3", false, true}, {V, "v2", false, false}},
         "",
         0,
         ZVErr_OK,
         {0, 1},
         {2, 3},
         0,
         1},
        {"3D requested",
         {{V, "v2", false, false}, {V, "v3", false, true}, {A, "a", false, false}},
         "",
         1,
         ZVErr_OK,
         {2},
         {0, 1},
         0,
         1},
        {"no native, no preference: first audio",
         {{A, "a", false, false}, {V, "v", false, false}},
         "",
         0,
         ZVErr_OK,
         {0},
         {1},
         0,
         0},
        {"unknown preference falls to native",
         {{A, "a", false, false}, {A, "b", true, false}, {V, "v", false, false}},
         "zz",
         0,
         ZVErr_OK,
         {0, 1},
         {2},
         1,
         0},
        {"text tracks are not listed",
         {{T, "t", false, false}, {V, "v", false, false}, {A, "a", true, false}},
         "",
         0,
         ZVErr_OK,
         {2},
         {1},
         0,
         0},
        {"video type 2 matches nothing",
         {{V, "v2", false, false}, {V, "v3", false, true}},
         "",
         2,
         ZVErr_BadParameter,
         {},
         {0, 1},
         0,
         -1},
        {"no 3D track", {{V, "v2", false, false}}, "", 1, ZVErr_BadParameter, {}, {0}, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManifestMetaData record;
        const ZVErr result = chooseTracks(*manifestOf(c.tracks), c.preferred, c.videoType, record);
        EXPECT_EQ(c.result, result.code());
        EXPECT_EQ(c.audio, record.audioTracks);
        EXPECT_EQ(c.video, record.videoTracks);
        EXPECT_EQ(c.selectedVideo, record.selectedVideo);
        if (result.ok()) {
            EXPECT_EQ(c.defaultAudio, record.defaultAudio);
            EXPECT_EQ(c.defaultAudio, record.selectedAudio);
        }
    }
}

TEST(PlayerStreamRulesTest, BandwidthGapAndStreamIndexBases) {
    auto manifest = manifestOf({{ase::ManifestTrack::VIDEO, "v", false, false},
                                {ase::ManifestTrack::AUDIO, "a", true, false},
                                {ase::ManifestTrack::AUDIO, "b", false, false}});
    EXPECT_EQ("", bandwidthGap(*manifest));
    for (uint32_t weight : {40u, 100u}) {
        auto location = std::make_shared<ase::ManifestServingLocation>();
        location->weight = weight;
        manifest->servingLocations.push_back(location);
    }
    EXPECT_EQ("60", bandwidthGap(*manifest));
    std::swap(manifest->servingLocations[0], manifest->servingLocations[1]);
    EXPECT_EQ("60", bandwidthGap(*manifest));

    const char* keys[] = {"2 v0", "4 v1", "9 v2"};
    for (const char* key : keys) {
        auto stream = std::make_shared<ase::ManifestStream>(manifest->tracks[0]);
        stream->streamKey = key;
        manifest->tracks[0]->streams.push_back(stream);
    }
    for (int i = 0; i < 2; ++i)
        manifest->tracks[1]->streams.push_back(std::make_shared<ase::ManifestStream>(manifest->tracks[1]));
    ManifestMetaData record;
    EXPECT_EQ(9, rebuildStreamIndexBases(*manifest, record));
    EXPECT_EQ((std::vector<int32_t>{0, 3, 5}), record.streamIndexBases);
}

TEST(PlayerStreamRulesTest, StreamingFailureMapping) {
    struct Case {
        int32_t code;
        uint32_t mapped;
    } cases[] = {
        {-300, ZVErr_MC_ConnectionFailure},   {-157, ZVErr_MC_ConnectionFailure},
        {-155, ZVErr_MC_ConnectionFailure},   {-154, ZVErr_MC_EncodingError},
        {-150, ZVErr_MC_ConnectionFailure},   {-69, ZVErr_MC_ConnectionFailure},
        {-60, ZVErr_MC_ConnectionFailure},    {-52, ZVErr_MC_ConnectionFailure},
        {-51, ZVErr_MC_EncodingError},        {-50, ZVErr_MC_ConnectionFailure},
        {-18, ZVErr_MC_StreamingInitFailure}, {-17, ZVErr_MC_EncodingError},
        {-201, ZVErr_MC_EncodingError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const ZVErr error = streamingFailureError(c.code);
        ASSERT_EQ(3u, error.stack().size());
        EXPECT_EQ(ZVErr_ASError, error.stack()[0]->code());
        EXPECT_EQ(c.mapped, error.stack()[1]->code());
        EXPECT_EQ(ZVErr_MC_StreamingFailure, error.stack()[2]->code());
    }
}

TEST(PlayerStreamRulesTest, Readers) {
    MapConfig config;
    config.values = {{"yes", "yes"}, {"one", "1"},      {"t", "true"},
                     {"neg", "-5"},  {"lead", "12abc"}, {"junk", "x1"}};
    EXPECT_FALSE(readBool(config, "yes", true));
    EXPECT_TRUE(readBool(config, "missing", true));
    EXPECT_TRUE(readBool(config, "one", false));
    EXPECT_TRUE(readBool(config, "t", false));
    EXPECT_EQ(-5, readInt(config, "neg", 7));
    EXPECT_EQ(12, readInt(config, "lead", 7));
    EXPECT_EQ(7, readInt(config, "junk", 7));
    EXPECT_EQ(7u, readUnsigned(config, "neg", 7));
    EXPECT_EQ(12u, readUnsigned(config, "lead", 7));
}

TEST(PlayerStreamRulesTest, ReportingSwitches) {
    struct Case {
        std::map<std::string, std::string> values;
        uint32_t random;
        uint32_t store;
        int64_t gap;
        bool reportLogs;
        bool sampled;
    } cases[] = {
        {{}, 200, 4096, 250, true, true},
        {{}, 201, 4096, 250, true, false},
        {{{"maxNetworkMonitorStore", "63"}}, 0, 4096, 250, true, true},
        {{{"maxNetworkMonitorStore", "70000"}}, 0, 4096, 250, true, true},
        {{{"maxNetworkMonitorStore", "64"}}, 0, 64, 250, true, true},
        {{{"maxNetworkMonitorStore", "65536"}}, 0, 65536, 250, true, true},
        {{{"dlreportMinimumGap", "-1"}}, 0, 4096, 250, true, true},
        {{{"dlreportMinimumGap", "10000"}}, 0, 4096, 10000, true, true},
        {{{"enableReportLogs", "yes"}}, 0, 4096, 250, false, true},
        {{{"enableReportLogs", ""}}, 0, 4096, 250, true, true},
        {{{"verbosePlaybackInfoDenominator", "0"}}, 0, 4096, 250, true, false},
        {{{"verbosePlaybackInfoDenominator", "1"}}, 12345, 4096, 250, true, true},
        {{{"enableDlreqLogs", "false"}}, 0, 4096, 250, true, false},
    };
    for (const Case& c : cases) {
        MapConfig config;
        config.values = c.values;
        const ReportingSwitches s = readReportingSwitches(config, c.random);
        EXPECT_EQ(c.store, s.maxNetworkMonitorStore);
        EXPECT_EQ(c.gap, s.dlreportMinimumGap);
        EXPECT_EQ(c.reportLogs, s.reportLogs);
        EXPECT_EQ(c.sampled, s.sampledDlreqLogs);
    }
}

TEST(PlayerStreamRulesTest, DeviceValues) {
    struct Case {
        const char* name;
        uint32_t video, audio;
        bool capability3d;
        bool stereo3d;
        int32_t algorithm;
        std::map<std::string, std::string> preset;
        const char* drained;
        const char* skipBack;
    } cases[] = {
        {"8 MiB", 8u << 20, 1u << 20, true, false, 0, {}, "1048576", "false"},
        {"2 MiB", 2u << 20, 1u << 20, true, false, 0, {}, "524288", "false"},
        {"20 MiB is short", 20u << 20, 1u << 20, true, false, 0, {}, "1048576", "false"},
        {"24 MiB is enough", 25165824u, 1u << 20, true, false, 0, {}, "1048576", "true"},
        {"audio short", 25165824u, (1u << 20) - 1, true, false, 0, {}, "1048576", "false"},
        {"3D needs 32 MiB", 25165824u, 1u << 20, true, true, 0, {}, "1048576", "false"},
        {"3D lowered by its variant",
         25165824u,
         1u << 20,
         true,
         true,
         0,
         {{"minVideoBufferRequiredFor3DSkipBack", "1000"}},
         "1048576",
         "true"},
        {"no capability", 64u << 20, 4u << 20, false, false, 2, {}, "1048576", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapConfig config;
        device::ISystem::Capability capability;
        capability.supportVideoSkipBack = c.capability3d;
        capability.support3DVideoSkipBack = c.capability3d;
        capability.support3DVideoSeamlessSwitch = false;
        std::string loaded = "unset";
        const uint32_t minimum = applyDeviceValues(config, capability, c.video, c.audio, c.algorithm,
                                                   c.stereo3d, [&](const std::string& variant) {
                                                       loaded = variant;
                                                       for (const auto& p : c.preset)
                                                           config.values[p.first] = p.second;
                                                   });
        EXPECT_EQ(1000u, minimum);
        EXPECT_EQ(c.stereo3d ? "3D" : "", loaded);
        EXPECT_EQ(c.drained, config.values["drainedBuffer"]);
        EXPECT_EQ(c.skipBack, config.values["enableVideoSkipBack"]);
        EXPECT_EQ(std::to_string(c.video), config.values["totalBufferSize"]);
        EXPECT_EQ(c.stereo3d ? "false" : "true", config.values["supportVideoSeamlessSwitch"]);
        EXPECT_EQ("3", config.values["maxParallelConnections"]);
        EXPECT_EQ(c.algorithm == 2 ? "4000" : "", config.values["maxBufferingTime"]);
    }
    MapConfig config;
    config.values["minimumDataInDevice"] = "2500";
    EXPECT_EQ(2500u, applyDeviceValues(config, device::ISystem::Capability(), 0, 0, 0, false, nullptr));
}

TEST(PlayerStreamRulesTest, AggregateStatistics) {
    std::string encoded;
    ASSERT_TRUE(base::ZLib::compressBase64(encoded, "{\"type\":1,\"monitors\":{}}").ok());
    struct Case {
        std::string stored;
        uint32_t result;
        int32_t first, second;
    } cases[] = {
        {"", ZVErr_NotReady, -1, -1},
        {encoded, ZVErr_NotReady, -1, -1},
        {"1,2,3,4,aggregate ,x,", ZVErr_OK, 1, 4},
        {"9,9,9,9,wifi,x,\n5,6,7,8,aggregate,y,", ZVErr_OK, 5, 8},
        {"9,9,9,9,wifi,x,", ZVErr_IOError, -1, -1},
        {"not records", ZVErr_IOError, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        int32_t first = -1, second = -1;
        EXPECT_EQ(c.result, aggregateStatistics(c.stored, first, second).code());
        EXPECT_EQ(c.first, first);
        EXPECT_EQ(c.second, second);
    }
}

}  // namespace
}  // namespace mediacontrol
}  // namespace quorvex
