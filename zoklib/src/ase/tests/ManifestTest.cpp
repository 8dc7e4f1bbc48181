#include <gtest/gtest.h>

#include <algorithm>

#include "Manifest.h"

using namespace quorvex::ase;

namespace {

// A manifest with two locations (level, rank), three servers and one
// stream; url(location, server) adds a URL of that stream.
struct Fixture {
    Fixture() : manifest(std::make_shared<Manifest>(TimeValue(0, 1))) {
        auto track = std::make_shared<ManifestTrack>(manifest);
        manifest->tracks.push_back(track);
        stream = std::make_shared<ManifestStream>(track);
        track->streams.push_back(stream);
    }
    void location(const std::string& id, uint32_t level, uint32_t rank) {
        auto l = std::make_shared<ManifestServingLocation>();
        l->id = id;
        l->level = level;
        l->rank = rank;
        manifest->servingLocations.push_back(l);
    }
    void server(uint32_t id, uint32_t rank) {
        auto s = std::make_shared<ManifestServer>();
        s->id = id;
        s->rank = rank;
        manifest->servers[id] = s;
    }
    ManifestUrl url(const std::string& location, uint32_t server) {
        ManifestUrl u;
        u.stream = stream;
        u.locationId = location;
        u.serverId = server;
        return u;
    }

    std::shared_ptr<Manifest> manifest;
    std::shared_ptr<ManifestStream> stream;
};

TEST(ManifestTest, UrlsSortByLocationLevelThenRanks) {
    Fixture f;
    f.location("a", 2, 1);
    f.location("b", 1, 9);
    f.location("c", 1, 3);
    f.server(1, 10);
    f.server(2, 20);
    const ManifestUrl::UrlCompareLess less;
    EXPECT_TRUE(less(f.url("b", 1), f.url("a", 1)));  // level 1 first, whatever the ranks
    EXPECT_TRUE(less(f.url("c", 1), f.url("b", 1)));  // then the location rank
    EXPECT_TRUE(less(f.url("c", 1), f.url("c", 2)));  // then the server rank
    EXPECT_FALSE(less(f.url("c", 1), f.url("c", 1)));
    // Unknown locations or servers sort last and are never looked through.
    EXPECT_TRUE(less(f.url("a", 1), f.url("zz", 1)));
    EXPECT_FALSE(less(f.url("zz", 1), f.url("a", 1)));
    EXPECT_TRUE(less(f.url("a", 1), f.url("a", 99)));
    ManifestUrl orphan = f.url("a", 1);
    orphan.stream.reset();
    EXPECT_TRUE(less(f.url("a", 2), orphan));
}

TEST(ManifestTest, StreamsSortByBitrateAndStartPlain) {
    Fixture f;
    auto track = f.manifest->tracks[0];
    track->streams.clear();
    for (int bitrate : {1750, 235, -1, 560}) {
        auto s = std::make_shared<ManifestStream>(track);
        s->nominalBitrate = bitrate;
        track->streams.push_back(s);
    }
    std::sort(track->streams.begin(), track->streams.end(),
              DereferenceCompare<ManifestStream::NominalBitrateCompare, std::shared_ptr<ManifestStream>>());
    std::vector<int> order;
    for (const auto& s : track->streams) order.push_back(s->nominalBitrate);
    EXPECT_EQ((std::vector<int>{-1, 235, 560, 1750}), order);
    EXPECT_EQ(1, f.stream->pixelAspectX);
    EXPECT_EQ(0, f.stream->width);
    EXPECT_TRUE(f.stream->channels.empty() && f.stream->protections.empty());
    EXPECT_EQ(-1, track->type);
    EXPECT_EQ(1, track->isNative);
    EXPECT_EQ(0, track->kind);
}

TEST(ManifestTest, ProfilesMapToMimeTypes) {
    EXPECT_EQ("video/mp4", mimeTypeForProfile(1));
    EXPECT_EQ("video/x-qvrx-mp4", mimeTypeForProfile(2));
    EXPECT_EQ("video/x-qvrx-mp4", mimeTypeForProfile(16));
    EXPECT_EQ("video/mpeg", mimeTypeForProfile(20));
    EXPECT_EQ("audio/mp4", mimeTypeForProfile(0x6007));
    EXPECT_EQ("audio/ogg;codec=", mimeTypeForProfile(0x6004));
    EXPECT_EQ("audio/mpeg", mimeTypeForProfile(0x600B));
    EXPECT_EQ("text/dfxp-ls-sdh", mimeTypeForProfile(0xC002));
    EXPECT_EQ("", mimeTypeForProfile(21));
}

}  // namespace
