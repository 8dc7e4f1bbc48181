// The session harness's device stand-ins: the ring pool lends and frees its
// blocks as the device's rings do, and the paced sink plays what it gets at
// media rate, hashing every fragment and counting rebuffers.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <random>

#include "ManifestJson.h"
#include "PacedMediaSink.h"
#include "RingBlockPool.h"
#include "WaitFor.h"

using namespace quorvex;
using quorvex::ase::AseBuffer;
using quorvex::ase::TimeValue;
using quorvex::test::waitFor;

namespace {

TEST(RingBlockPoolTest, LendsInRingOrderAndFreesInOrder) {
    test::RingBlockPool pool(4, 2);
    EXPECT_EQ(4u, pool.getBlockCount());
    EXPECT_EQ(4u * 4096u, pool.getPoolBytes(1, 0));
    EXPECT_EQ(2u * 4096u, pool.getPoolBytes(0, 0));
    EXPECT_EQ(0u, pool.getPoolBytes(2, 0));

    std::vector<std::shared_ptr<AseBuffer>> video(4);
    for (auto& block : video) {
        ASSERT_EQ(0, pool.allocateBuffer(1, 0, block));
        EXPECT_EQ(4096u, block->capacity);
    }
    std::shared_ptr<AseBuffer> more;
    EXPECT_EQ(-2, pool.allocateBuffer(1, 0, more));
    EXPECT_FALSE(more);
    // The audio ring (also for timed text) is apart.
    EXPECT_EQ(2u, pool.getFreeBlockCount(0));
    ASSERT_EQ(0, pool.allocateBuffer(2, 0, more));
    EXPECT_EQ(1u, pool.getFreeBlockCount(0));

    // Blocks lent at once do not overlap.
    for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ(video[i - 1]->data + 4096, video[i]->data);

    // A later block given back first frees nothing until the earlier one is.
    video[1].reset();
    video[2].reset();
    EXPECT_EQ(0u, pool.getFreeBlockCount(1));
    video[0].reset();
    EXPECT_EQ(3u, pool.getFreeBlockCount(1));
    std::shared_ptr<AseBuffer> again;
    ASSERT_EQ(0, pool.allocateBuffer(1, 0, again));
    EXPECT_EQ(2u, pool.getFreeBlockCount(1));
}

struct Fed {
    std::string bytes;
    uint64_t timeMs;
};

// Fragments of 2 s, each of a few blocks of random bytes, delivered for one
// track; the expected hashes are taken over the whole fragment at once.
std::vector<Fed> feed(test::PacedMediaSink& sink, test::RingBlockPool& pool, int32_t track,
                      const std::vector<uint64_t>& times, std::mt19937& random) {
    std::vector<Fed> fed;
    for (uint64_t time : times) {
        Fed f{std::string(), time};
        const int blocks = 1 + int(random() % 4);
        for (int b = 0; b < blocks; ++b) {
            std::shared_ptr<AseBuffer> block;
            EXPECT_EQ(0, pool.allocateBuffer(track == 0 ? 1 : 0, 0, block));
            block->end = 1 + random() % 4096;
            for (uint32_t i = 0; i < block->end; ++i) block->data[i] = uint8_t(random());
            f.bytes.append(reinterpret_cast<const char*>(block->data), block->end);
            sink.deliverMediaBlock(block, 0, track, 3, b == 0, TimeValue(time, 1000));
        }
        fed.push_back(f);
    }
    return fed;
}

std::string sha256Of(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    char text[2 * SHA256_DIGEST_LENGTH + 1];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// At 8x, 10 s of two tracks play out in about 1.25 s; nothing is played
// before its time; every fragment's hash is that of its bytes; the pool is
// whole again afterwards.
TEST(PacedMediaSinkTest, PlaysEachTrackAtMediaRate) {
    std::mt19937 random(33);
    test::RingBlockPool pool(64, 64);
    test::PacedMediaSink sink(8.0);
    const uint8_t header[] = {'m', 'o', 'o', 'v'};
    sink.deliverStreamHeader(header, sizeof header, 0, 0, 3);
    const std::vector<uint64_t> times = {0, 2000, 4000, 6000, 8000};
    const auto video = feed(sink, pool, 0, times, random);
    const auto audio = feed(sink, pool, 1, times, random);
    sink.endOfTrack(0, 0);
    sink.endOfTrack(0, 1);

    double rate = -1;
    TimeValue position = TimeValue::ZERO;
    sink.getPlaybackPosition(rate, position);
    EXPECT_EQ(0.0, rate);
    EXPECT_TRUE(sink.fragments(0).empty());

    const auto started = std::chrono::steady_clock::now();
    sink.play(0);
    sink.getPlaybackPosition(rate, position);
    EXPECT_EQ(1.0, rate);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // About 3.2 s of media (a loaded machine may sleep longer): the
    // fragments from 6 s on are not played yet.
    const uint64_t at = sink.positionMs();
    EXPECT_GE(at, 3000u);
    EXPECT_LT(at, 6000u);
    EXPECT_LE(sink.fragments(0).size(), 2u);

    ASSERT_TRUE(waitFor([&] { return sink.fragments(0).size() == 5 && sink.fragments(1).size() == 5; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900));
    for (int32_t track : {0, 1}) {
        const auto& expected = track == 0 ? video : audio;
        const auto played = sink.fragments(track);
        for (size_t i = 0; i < played.size(); ++i) {
            EXPECT_EQ(expected[i].timeMs, played[i].timeMs);
            EXPECT_EQ(expected[i].bytes.size(), played[i].bytes);
            EXPECT_EQ(sha256Of(expected[i].bytes), played[i].sha256) << track << " " << i;
            EXPECT_EQ(3, played[i].stream);
        }
    }
    ASSERT_EQ(1u, sink.headers(0).size());
    EXPECT_EQ(sha256Of("moov"), sink.headers(0)[0].sha256);
    EXPECT_EQ(0u, sink.headers(0)[0].fragmentsBefore);
    EXPECT_EQ(0u, sink.rebuffers());
    EXPECT_EQ(64u, pool.getFreeBlockCount(1));
    EXPECT_EQ(64u, pool.getFreeBlockCount(0));
}

// A track that runs dry stops the clock once; it runs again when a whole
// fragment waits.
TEST(PacedMediaSinkTest, ATrackRunningDryIsOneRebuffer) {
    std::mt19937 random(7);
    test::RingBlockPool pool(64, 64);
    test::PacedMediaSink sink(10.0);
    feed(sink, pool, 0, {0, 2000}, random);
    sink.play(0);
    ASSERT_TRUE(waitFor([&] { return sink.isRebuffering(); }));
    EXPECT_EQ(1u, sink.rebuffers());
    const uint64_t stalledAt = sink.positionMs();
    EXPECT_GE(stalledAt, 4000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stalledAt, sink.positionMs());
    double rate = -1;
    TimeValue position = TimeValue::ZERO;
    sink.getPlaybackPosition(rate, position);
    EXPECT_EQ(0.0, rate);

    // Half a fragment is not enough; the next fragment's start completes it.
    std::shared_ptr<AseBuffer> block;
    ASSERT_EQ(0, pool.allocateBuffer(1, 0, block));
    block->end = 10;
    sink.deliverMediaBlock(block, 0, 0, 0, true, TimeValue(4000, 1000));
    block.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(sink.isRebuffering());
    feed(sink, pool, 0, {6000}, random);
    sink.endOfTrack(0, 0);
    ASSERT_TRUE(waitFor([&] { return sink.fragments(0).size() == 4; }));
    EXPECT_EQ(1u, sink.rebuffers());
    EXPECT_FALSE(sink.isRebuffering());
}

// A session's manifest is read back from the JSON the authorisation tools
// print: every field written comes back.
TEST(ManifestJsonTest, ReadsBackWhatItWrites) {
    auto manifest = std::make_shared<ase::Manifest>();
    manifest->movieId = "81";
    auto near = std::make_shared<ase::ManifestServingLocation>();
    *near = {"near", 1, 2, 30};
    manifest->servingLocations.push_back(near);
    auto server = std::make_shared<ase::ManifestServer>();
    server->name = "a";
    server->type = "open";
    server->id = 9;
    server->locationId = "near";
    server->rank = 3;
    server->lowGrade = true;
    manifest->servers[9] = server;
    auto track = std::make_shared<ase::ManifestTrack>(manifest);
    track->trackId = "A1";
    track->type = ase::ManifestTrack::AUDIO;
    track->kind = 2;
    track->kindText = "PRIMARY";
    track->languageDescription = "en| en| eng| English|";
    track->isNative = 0;
    track->defaultTimedTextTrackId = "T1";
    track->disallowedTimedTextTrackIds = {"T2"};
    auto stream = std::make_shared<ase::ManifestStream>(track);
    stream->streamKey = "11 77";
    stream->contentProfile = 11;
    stream->mimeType.parse("audio/mp4");
    stream->channels = {2};
    stream->nominalBitrate = 96;
    stream->hashes["sha1"] = "ab";
    auto url = std::make_shared<ase::ManifestUrl>();
    url->url = net::AseUrl("http://127.0.0.2:8080/a.mp4");
    url->locationId = "near";
    url->serverId = 9;
    stream->urls.push_back(url);
    track->streams.push_back(stream);
    manifest->tracks.push_back(track);
    manifest->preferredTrackCombinations = {{"A1", "T1"}};

    const base::Variant written = test::manifestToVariant(*manifest);
    const auto read = test::manifestFromVariant(written, 120000);
    EXPECT_EQ(written, test::manifestToVariant(*read));
    EXPECT_EQ(120000u, read->duration.ms());
    EXPECT_EQ(read->tracks[0], read->tracks[0]->streams[0]->track.lock());
    EXPECT_EQ(read->tracks[0]->streams[0], read->tracks[0]->streams[0]->urls[0]->stream.lock());
}

}  // namespace
