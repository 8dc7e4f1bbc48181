// Fragments and their requests: blocks reach the sink once each, in block
// order and fragment after fragment, whatever order and repetitions the
// download side hands them back in.
#include <gtest/gtest.h>

#include "MediaFragment.h"
#include "MediaStreamRequest.h"
#include "TrackNeighbours.h"

using namespace quorvex::ase;

namespace {

constexpr uint32_t BLOCK = 4096;

std::shared_ptr<AseBuffer> block(uint32_t index, uint32_t length = BLOCK) {
    std::shared_ptr<AseBuffer> buffer;
    HeapBuffer::create(BLOCK, buffer);
    for (uint32_t i = 0; i < length; ++i) buffer->data[i] = uint8_t(index * 7 + i);
    buffer->data[0] = uint8_t(index);
    buffer->end = length;
    return buffer;
}

struct Fixture {
    std::shared_ptr<MediaFragment> make(uint32_t size, bool split = false, int64_t first = 1000,
                                        const TimeValue& start = TimeValue(10, 1),
                                        const TimeValue& duration = TimeValue(2000, 1000)) {
        std::shared_ptr<MediaFragment> fragment;
        MediaFragment::create(3, 1, start, MediaFragmentInfo(duration, size), nullptr, presentation, sink,
                              BLOCK, false, ByteRange{first, first + int64_t(size) - 1}, split, fragment);
        return fragment;
    }
    std::vector<uint32_t> deliveredFirstBytes() const {
        std::vector<uint32_t> out;
        for (const auto& b : sink->blocks) out.push_back(uint8_t(b.bytes[0]));
        return out;
    }
    std::shared_ptr<BlockRecordingSink> sink = std::make_shared<BlockRecordingSink>();
    std::shared_ptr<RecordingPresentation> presentation = std::make_shared<RecordingPresentation>();
};

TEST(MediaFragmentTest, BlocksReachTheSinkOnceInOrder) {
    struct Case {
        const char* name;
        std::vector<uint32_t> arrivals;
        // Blocks the sink holds after each arrival.
        std::vector<size_t> deliveredAfter;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}, {1, 2, 3}},
        {"late first block", {2, 0, 1}, {0, 1, 3}},
        // A block handed back twice (a retried range) is filed once: the
        // copy neither counts toward completion nor blocks the queue head.
        {"repeat of a delivered block", {0, 0, 1, 2}, {1, 1, 2, 3}},
        {"repeat of a waiting block", {1, 1, 0, 2}, {0, 0, 2, 3}},
        {"index past the fragment", {0, 9, 1, 2}, {1, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Fixture f;
        const uint32_t size = 3 * BLOCK - 100;
        auto fragment = f.make(size);
        fragment->markReady();
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            const uint32_t index = c.arrivals[i];
            const bool done = fragment->bufferReceived(block(index, index == 2 ? BLOCK - 100 : BLOCK), index);
            EXPECT_EQ(c.deliveredAfter[i], f.sink->blocks.size()) << c.name << " arrival " << i;
            EXPECT_EQ(i + 1 == c.arrivals.size(), done) << c.name << " arrival " << i;
        }
        EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), f.deliveredFirstBytes()) << c.name;
        EXPECT_TRUE(f.sink->blocks[0].first && !f.sink->blocks[1].first && !f.sink->blocks[2].first)
            << c.name;
        EXPECT_EQ(0u, fragment->getRemainingBytes()) << c.name;
        EXPECT_EQ(size, f.presentation->received) << c.name;
        EXPECT_TRUE(fragment->isFullyDelivered()) << c.name;
    }
}

TEST(MediaFragmentTest, BlocksCarryTheirShareOfTheDuration) {
    Fixture f;
    auto fragment = f.make(4 * BLOCK, false, 0, TimeValue(90000 * 4, 90000), TimeValue(2000, 1000));
    fragment->markReady();
    for (uint32_t i = 0; i < 4; ++i) fragment->bufferReceived(block(i), i);
    ASSERT_EQ(4u, f.sink->blocks.size());
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(TimeValue(4000 + 500 * i, 1000), f.sink->blocks[i].time) << i;
    for (const auto& b : f.sink->blocks) EXPECT_EQ(3, b.manifest);
}

TEST(MediaFragmentTest, WaitsForItsPredecessor) {
    Fixture f;
    auto first = f.make(2 * BLOCK);
    auto second = f.make(2 * BLOCK, false, 1000 + 2 * BLOCK);
    first->setNext(second);
    first->markReady();
    second->bufferReceived(block(10), 0);
    second->bufferReceived(block(11), 1);
    first->bufferReceived(block(0), 0);
    EXPECT_EQ((std::vector<uint32_t>{0}), f.deliveredFirstBytes());
    EXPECT_FALSE(second->isFullyDelivered());
    first->bufferReceived(block(1), 1);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 10, 11}), f.deliveredFirstBytes());
    EXPECT_TRUE(second->isFullyDelivered());
}

TEST(MediaFragmentTest, SplitFragmentComesInSubRangesAndHoldsEverythingBack) {
    Fixture f;
    const int64_t first = 5000;
    auto fragment = f.make(300 * 1024, true, first);
    ByteRange range;
    ASSERT_EQ(0, fragment->nextSubRange(range));
    EXPECT_EQ((ByteRange{first, first + 131071}), range);
    // Sub-range blocks count from the sub-range's start.
    for (uint32_t i = 0; i < 31; ++i) fragment->bufferReceived(block(i), i);
    // The repeat of a block does not stand in for the missing 32nd.
    fragment->bufferReceived(block(30), 30);
    EXPECT_EQ(-12, fragment->nextSubRange(range));
    fragment->bufferReceived(block(31), 31);
    ASSERT_EQ(0, fragment->nextSubRange(range));
    EXPECT_EQ((ByteRange{first + 131072, first + 262143}), range);
    EXPECT_EQ(-12, fragment->nextSubRange(range));
    for (uint32_t i = 0; i < 32; ++i) fragment->bufferReceived(block(32 + i), i);
    ASSERT_EQ(0, fragment->nextSubRange(range));
    EXPECT_EQ((ByteRange{first + 262144, first + 300 * 1024 - 1}), range);
    fragment->markReady();
    for (uint32_t i = 0; i < 10; ++i) fragment->bufferReceived(block(64 + i), i);
    fragment->bufferReceived(block(64), 0);
    EXPECT_TRUE(f.sink->blocks.empty());
    EXPECT_EQ(BLOCK, fragment->getRemainingBytes());
    EXPECT_TRUE(fragment->bufferReceived(block(74), 10));
    EXPECT_EQ(75u, f.sink->blocks.size());
    for (uint32_t i = 0; i < 75; ++i) EXPECT_EQ(i, uint8_t(f.sink->blocks[i].bytes[0])) << i;
    EXPECT_EQ(-5, fragment->nextSubRange(range));
}

TEST(MediaFragmentTest, AbandonedSplitFragmentDeliversNothing) {
    Fixture f;
    auto fragment = f.make(3 * BLOCK, true);
    ByteRange range;
    fragment->nextSubRange(range);
    fragment->bufferReceived(block(0), 0);
    fragment->bufferReceived(block(1), 1);
    fragment->dropPendingBuffers();
    fragment->markReady();
    fragment->bufferReceived(block(2), 2);
    EXPECT_TRUE(f.sink->blocks.empty());
}

TEST(MediaFragmentTest, EmptyFragmentIsDeliveredWhenReady) {
    Fixture f;
    auto fragment = f.make(0);
    EXPECT_FALSE(fragment->isFullyDelivered());
    fragment->markReady();
    EXPECT_TRUE(fragment->isFullyDelivered());
}

TEST(MediaStreamRequestTest, LendsBlocksOnlyWhileThePresentationTakesThem) {
    struct Case {
        const char* name;
        bool mayDownload;
        long poolBlocks;
        int32_t poolFailure;
        int expected;
        int poolAsked;
        int bufferFull;
    };
    const Case cases[] = {
        {"lends a block", true, 5, 0, 0, 1, 0},
        {"presentation full: pool not asked", false, 5, 0, -2, 0, 0},
        {"pool exhausted: presentation told", true, 0, 0, -2, 1, 1},
        {"other pool failure", true, 5, -1, -1, 1, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        auto pool = std::make_shared<HeapBlockPool>();
        pool->available = c.poolBlocks;
        pool->failure = c.poolFailure;
        f.presentation->downloadAllowed = c.mayDownload;
        auto fragment = f.make(BLOCK);
        std::shared_ptr<IMediaRequest> request;
        MediaStreamRequest::create({}, fragment->getRange(), pool, fragment, "key", 1, 42, request);
        std::shared_ptr<AseBuffer> buffer;
        EXPECT_EQ(c.expected, request->allocateBuffer(buffer)) << c.name;
        EXPECT_EQ(c.expected == 0, bool(buffer)) << c.name;
        EXPECT_EQ(c.poolAsked, pool->asked) << c.name;
        EXPECT_EQ(c.bufferFull, f.presentation->bufferFull) << c.name;
        if (c.poolAsked) {
            EXPECT_EQ(42, pool->lastTag) << c.name;
        }
    }
}

TEST(MediaStreamRequestTest, SubRequestFilesItsBlocksAfterTheEarlierSubRanges) {
    Fixture f;
    auto pool = std::make_shared<HeapBlockPool>();
    auto fragment = f.make(MediaFragment::SUB_RANGE_SIZE + BLOCK, true);
    fragment->markReady();
    ByteRange range;
    fragment->nextSubRange(range);
    std::shared_ptr<IMediaRequest> request;
    MediaStreamRequest::create({}, range, pool, fragment, "key", 1, 0, request);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(0, request->provideBuffer(block(i), i));
    ASSERT_EQ(0, fragment->nextSubRange(range));
    MediaStreamRequest::create({}, range, pool, fragment, "key", 1, 0, request);
    EXPECT_EQ(1, request->provideBuffer(block(32), 0));
    EXPECT_EQ(33u, f.sink->blocks.size());
    EXPECT_EQ(32u, uint8_t(f.sink->blocks.back().bytes[0]));
}

}  // namespace
