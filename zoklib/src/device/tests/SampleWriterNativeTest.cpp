#include "SampleWriterNative.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvex {
namespace device {
namespace esplayer {
namespace {

SampleAttributes sample(std::vector<uint32_t> sizes) {
    SampleAttributes attributes(static_cast<uint32_t>(sizes.size()));
    attributes.resetForSample(1, sizes.size() > 1 ? MVC_SPLIT : NOT_3D);
    for (uint32_t view = 0; view < sizes.size(); ++view) attributes.setSize(sizes[view], view);
    return attributes;
}

std::string bytes(const uint8_t* data, uint32_t count) {
    return std::string(reinterpret_cast<const char*>(data), count);
}

TEST(SampleWriterNativeTest, PlacesTheSampleInTheSegmentOnlyWhenItFitsWhole) {
    struct Case {
        uint32_t size;
        bool segment;
        bool usesSegment;
    };
    const Case cases[] = {
        {1000, true, true},
        {524288, true, true},
        {600000, true, false},
        {1000, false, false},
    };
    std::vector<uint8_t> segment(524288);
    for (const Case& c : cases) {
        SampleWriterNative writer(NOT_3D);
        writer.setSharedMemory(c.segment ? segment.data() : nullptr, 524288);
        SampleAttributes attributes = sample({c.size});
        ASSERT_EQ(OK, writer.initSample(attributes)) << c.size;
        EXPECT_EQ(c.usesSegment, writer.isUsingSharedMemory()) << c.size;
        // The own buffer always holds the sample, segment or not.
        EXPECT_EQ(c.size, writer.getCapacity());
        std::vector<uint8_t> data(c.size, 0x5a);
        EXPECT_EQ(c.size, writer.write(data.data(), c.size, 0));
        const uint8_t* area = c.usesSegment ? segment.data() : writer.getViewData(0);
        EXPECT_EQ(bytes(data.data(), c.size), bytes(area, c.size));
    }
}

TEST(SampleWriterNativeTest, SplitViewsLieBackToBackAndNeverSpillIntoEachOther) {
    std::vector<uint8_t> segment(1048576, 0);
    SampleWriterNative writer(MVC_SPLIT);
    writer.setSharedMemory(segment.data(), 1048576);
    SampleAttributes attributes = sample({700, 300});
    ASSERT_EQ(OK, writer.initSample(attributes));
    EXPECT_EQ(700u, writer.getViewSize(0));
    EXPECT_EQ(300u, writer.getViewSize(1));
    const std::vector<uint8_t> one(800, 1), two(300, 2);
    // View 0 is cut at its own end: the extra would overwrite view 1.
    EXPECT_EQ(700u, writer.write(one.data(), 800, 0));
    EXPECT_EQ(300u, writer.write(two.data(), 300, 1));
    EXPECT_EQ(0u, writer.write(two.data(), 1, 1));
    EXPECT_EQ(std::string(700, '\1') + std::string(300, '\2'), bytes(segment.data(), 1000));
    EXPECT_EQ(0, segment[1000]);
}

TEST(SampleWriterNativeTest, PiecesAppendInOrderAndTheBufferOnlyGrows) {
    SampleWriterNative writer(NOT_3D);
    SampleAttributes big = sample({10});
    ASSERT_EQ(OK, writer.initSample(big));
    EXPECT_EQ(4u, writer.write(reinterpret_cast<const uint8_t*>("abcd"), 4, 0));
    EXPECT_EQ(6u, writer.write(reinterpret_cast<const uint8_t*>("efghijXX"), 8, 0));
    EXPECT_EQ("abcdefghij", bytes(writer.getViewData(0), 10));
    SampleAttributes small = sample({3});
    ASSERT_EQ(OK, writer.initSample(small));
    EXPECT_EQ(10u, writer.getCapacity());
    EXPECT_EQ(3u, writer.write(reinterpret_cast<const uint8_t*>("xyz"), 3, 0));
    EXPECT_EQ("xyz", bytes(writer.getViewData(0), 3));
    // A single-view writer has no view 1.
    EXPECT_EQ(0u, writer.write(reinterpret_cast<const uint8_t*>("x"), 1, 1));
}

TEST(SampleWriterNativeTest, RefusesSamplesItCannotCarry) {
    struct Case {
        int32_t format3D;
        std::vector<uint32_t> sizes;
    };
    const Case cases[] = {
        {NOT_3D, {100, 100}},                                   // two views without MVC_SPLIT
        {MVC_COMBINED, {100, 100}},                             // the same
        {NOT_3D, {SampleWriterNative::MAX_BUFFER_SIZE + 1}},    // past the cap
        {MVC_SPLIT, {0xFFFFFFF0u, 0x20}},                       // a sum that wraps 32 bits
        {MVC_SPLIT, {SampleWriterNative::MAX_BUFFER_SIZE, 1}},  // two views past the cap
    };
    for (const Case& c : cases) {
        SampleWriterNative writer(c.format3D);
        SampleAttributes attributes = sample(c.sizes);
        EXPECT_EQ(UNEXPECTED_MEDIA_ATTRIBUTES, writer.initSample(attributes)) << c.sizes[0];
        EXPECT_EQ(&attributes, writer.getSampleAttributes());
        EXPECT_EQ(0u, writer.getCapacity());
        const uint8_t byte = 0;
        EXPECT_EQ(0u, writer.write(&byte, 1, 0));
    }
}

TEST(SampleWriterNativeTest, ResetForgetsTheSampleAndTheBuffer) {
    SampleWriterNative writer(MVC_SPLIT);
    SampleAttributes attributes = sample({5, 6});
    ASSERT_EQ(OK, writer.initSample(attributes));
    writer.reset();
    EXPECT_EQ(nullptr, writer.getSampleAttributes());
    EXPECT_EQ(0u, writer.getCapacity());
    EXPECT_EQ(0u, writer.getViewSize(0));
    EXPECT_EQ(0u, writer.getViewSize(1));
    EXPECT_EQ(nullptr, writer.getViewData(0));
    ASSERT_EQ(OK, writer.initSample(attributes));
    EXPECT_EQ(11u, writer.getCapacity());
}

}  // namespace
}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
