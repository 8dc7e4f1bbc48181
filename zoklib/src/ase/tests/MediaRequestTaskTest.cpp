#include "MediaRequestTask.h"

#include <gtest/gtest.h>

#include <cstring>

#include "PoolMediaRequest.h"

namespace quorvex {
namespace ase {
namespace {

TEST(MediaRequestTaskTest, SplitsTheRangeIntoBlocksOfTheBufferSize) {
    struct Case {
        ByteRange range;
        uint32_t blockSize;
        std::vector<uint32_t> capacities;
    };
    const Case cases[] = {
        {{0, 299999}, 131072, {131072, 131072, 37856}},
        {{1000, 1000 + 262143}, 131072, {131072, 131072}},
        {{5, 5}, 4096, {1}},
        // Ranges without a known length get no block at all.
        {{100, -1}, 4096, {}},
        {{-1, -1}, 4096, {}},
    };
    for (const Case& c : cases) {
        auto request = std::make_shared<PoolMediaRequest>(c.range, c.blockSize);
        MediaRequestTask task(7, request);
        std::vector<uint32_t> capacities;
        for (uint32_t i = 0; i < task.getBlockCount(); ++i) capacities.push_back(task.getBlock(i).capacity);
        EXPECT_EQ(capacities, c.capacities) << c.range.first << "-" << c.range.last;
        EXPECT_EQ(task.getId(), 7);
    }
}

TEST(MediaRequestTaskTest, GetBufferGivesTheRestOfTheBlockOrOfTheRange) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 299999}, 131072);
    MediaRequestTask task(1, request);
    uint8_t* position = nullptr;
    uint32_t length = 0, index = 99;
    // 10 bytes left in the given range, 2 left in block 0.
    ASSERT_EQ(task.getBuffer(ByteRange{0, 131079}, 131070, position, length, index), 0);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(length, 2u);
    ASSERT_EQ(task.getBuffer(ByteRange{131072, 299999}, 0, position, length, index), 0);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(length, 131072u);
    // Beyond the last block, and before the request's first byte.
    EXPECT_EQ(task.getBuffer(ByteRange{300000, 300010}, 0, position, length, index), -4);
    EXPECT_EQ(task.getBuffer(ByteRange{-5, 10}, 0, position, length, index), -4);
}

TEST(MediaRequestTaskTest, OpenRangesStoreNothing) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{100, -1}, 4096);
    MediaRequestTask task(1, request);
    uint8_t* position = reinterpret_cast<uint8_t*>(&task);
    uint32_t length = 77, index = 0;
    EXPECT_EQ(task.getBuffer(ByteRange{100, -1}, 0, position, length, index), -4);
    EXPECT_EQ(position, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(request->allocations, 0);
}

TEST(MediaRequestTaskTest, AWriteNeverPassesTheBlock) {
    // An open range given for a closed request still stops at the block end.
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 9999}, 4096);
    MediaRequestTask task(1, request);
    uint8_t* position = nullptr;
    uint32_t length = 0, index = 0;
    ASSERT_EQ(task.getBuffer(ByteRange{0, -1}, 4000, position, length, index), 0);
    EXPECT_EQ(length, 96u);
    ASSERT_EQ(task.getBuffer(ByteRange{0, -1}, 8192, position, length, index), 0);
    EXPECT_EQ(length, 1808u);
}

TEST(MediaRequestTaskTest, ABlockFilledInPiecesIsHandedOnOnce) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 4095 + 100}, 4096);
    MediaRequestTask task(1, request);
    ByteRange range{0, 4195};
    int64_t progress = 0;
    std::string sent;
    for (uint32_t piece : {1000u, 3000u, 96u, 100u}) {
        uint8_t* position = nullptr;
        uint32_t length = 0, index = 0;
        ASSERT_EQ(task.getBuffer(range, progress, position, length, index), 0);
        ASSERT_GE(length, piece);
        for (uint32_t i = 0; i < piece; ++i) {
            position[i] = static_cast<uint8_t>((progress + i) * 7);
            sent.push_back(static_cast<char>(position[i]));
        }
        EXPECT_EQ(task.bufferFilled(piece, index), 0);
        progress += piece;
    }
    EXPECT_EQ(request->provided, (std::map<uint32_t, int>{{0, 1}, {1, 1}}));
    EXPECT_EQ(request->storedBytes(), sent);
}

TEST(MediaRequestTaskTest, BufferFilledChecksIndexAndRoom) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 8191}, 4096);
    MediaRequestTask task(1, request);
    uint8_t* position = nullptr;
    uint32_t length = 0, index = 0;
    ASSERT_EQ(task.getBuffer(ByteRange{0, 8191}, 0, position, length, index), 0);
    EXPECT_EQ(task.bufferFilled(10, 2), -4);
    EXPECT_EQ(task.bufferFilled(10, 0xFFFFFFFF), -4);
    EXPECT_EQ(task.bufferFilled(4097, 0), -4);
    // A block without a buffer takes no count either.
    EXPECT_EQ(task.bufferFilled(1, 1), -4);
    EXPECT_EQ(task.bufferFilled(4096, 0), 0);
    EXPECT_EQ(task.bufferFilled(1, 0), -4);
    EXPECT_EQ(request->provided[0], 1);
}

TEST(MediaRequestTaskTest, AnEmptyPoolIsAskedAgainLater) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 4095}, 4096, 0);
    MediaRequestTask task(1, request);
    uint8_t* position = reinterpret_cast<uint8_t*>(&task);
    uint32_t length = 0, index = 0;
    EXPECT_EQ(task.getBuffer(ByteRange{0, 4095}, 0, position, length, index), -10);
    EXPECT_EQ(position, nullptr);
    request->setPoolBlocks(1);
    EXPECT_EQ(task.getBuffer(ByteRange{0, 4095}, 0, position, length, index), 0);
    EXPECT_NE(position, nullptr);
    EXPECT_EQ(length, 4096u);
}

TEST(MediaRequestTaskTest, MediaTypeComesFromTheFirstUrlsTrack) {
    auto request = std::make_shared<PoolMediaRequest>(ByteRange{0, 10}, 4096);
    MediaRequestTask task(1, request);
    EXPECT_EQ(task.getMediaType(), ManifestTrack::NONE);
    auto track = std::make_shared<ManifestTrack>(nullptr);
    track->type = ManifestTrack::AUDIO;
    auto stream = std::make_shared<ManifestStream>(track);
    auto url = std::make_shared<ManifestUrl>();
    url->stream = stream;
    request->m_urls.push_back(url);
    EXPECT_EQ(task.getMediaType(), ManifestTrack::AUDIO);
    track.reset();
    EXPECT_EQ(task.getMediaType(), ManifestTrack::NONE);
}

}  // namespace
}  // namespace ase
}  // namespace quorvex
