// The thumbnail cache's lookups and the BIF header and index readers, on
// small hand-made runs and index tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BifCache.h"
#include "BifHeader.h"

namespace quorvex {
namespace {

// A cache over entries at the given frames and offsets whose data block
// holds dataSize bytes, byte i of the block being i % 251.
std::shared_ptr<BifCache> makeCache(const BifIndex& entries, uint32_t dataSize, uint32_t interval) {
    auto cache = std::make_shared<BifCache>();
    cache->resizeIndex(entries.begin(), entries.end(), static_cast<uint32_t>(entries.size()), dataSize,
                       interval);
    for (uint32_t i = 0; i < dataSize; ++i) cache->data()[i] = static_cast<uint8_t>(i % 251);
    return cache;
}

struct FindCase {
    const char* name;
    BifIndex entries;
    uint32_t dataSize;
    uint32_t interval;
    uint64_t time;
    bool found;
    uint32_t offset;
    uint32_t size;
};

TEST(BifCacheTest, FindImageServesTheFirstImageNotBeforeTheFrame) {
    const BifIndex three = {{10, 1000}, {11, 1100}, {12, 1250}};
    const FindCase cases[] = {
        {"before the first frame", three, 400, 1000, 9999, false, 0, 0},
        {"the first frame's start", three, 400, 1000, 10000, true, 0, 100},
        {"the first frame's end", three, 400, 1000, 10999, true, 0, 100},
        {"the second frame", three, 400, 1000, 11000, true, 100, 150},
        // The last image runs to the end of the block.
        {"the last frame", three, 400, 1000, 12999, true, 250, 150},
        {"after the last frame", three, 400, 1000, 13000, false, 0, 0},
        {"a frame in a gap takes the next image", {{10, 500}, {12, 600}}, 300, 1000, 11500, true, 100, 200},
        {"interval 0 covers nothing", three, 400, 0, 10000, false, 0, 0},
        {"no entries cover nothing", {}, 0, 1000, 0, false, 0, 0},
        {"a zero-size image is found", {{0, 100}, {1, 100}, {2, 140}}, 60, 10, 5, true, 0, 0},
        // Offsets that would leave the block are refused, not read.
        {"an offset below the first", {{0, 500}, {1, 400}}, 300, 10, 10, false, 0, 0},
        {"a next offset beyond the block", {{0, 500}, {1, 900}, {2, 950}}, 300, 10, 5, false, 0, 0},
        {"a block shorter than the last start", {{0, 500}, {1, 900}}, 300, 10, 10, false, 0, 0},
        {"frames above 32 bits of time",
         {{300000, 64}, {300001, 100}},
         50,
         20000,
         6000020000ull,
         true,
         36,
         14},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = makeCache(c.entries, c.dataSize, c.interval);
        uint32_t offset = 7, size = 9;
        EXPECT_EQ(c.found, cache->findImage(c.time, offset, size));
        if (c.found) {
            EXPECT_EQ(c.offset, offset);
            EXPECT_EQ(c.size, size);
        } else {
            EXPECT_EQ(7u, offset);
            EXPECT_EQ(9u, size);
        }
    }
}

TEST(BifCacheTest, GetImageReplacesTheBufferOrLeavesIt) {
    auto cache = makeCache({{10, 1000}, {11, 1100}, {12, 1250}}, 400, 1000);
    base::DataBuffer out(std::string("previous"));
    ASSERT_TRUE(cache->getImage(11500, out));
    ASSERT_EQ(150, out.size());
    for (int i = 0; i < out.size(); ++i) EXPECT_EQ((100 + i) % 251, out.data()[i]) << i;

    base::DataBuffer untouched(std::string("kept"));
    EXPECT_FALSE(cache->getImage(9000, untouched));
    EXPECT_EQ("kept", untouched.toString());

    auto empty = makeCache({{0, 100}, {1, 100}}, 40, 10);
    base::DataBuffer cleared(std::string("old"));
    EXPECT_TRUE(empty->getImage(0, cleared));
    EXPECT_TRUE(cleared.empty());
}

TEST(BifCacheTest, ResizeIndexCopiesAtMostCountEntriesAndSizesTheBlock) {
    const BifIndex file = {{0, 100}, {1, 200}, {2, 300}, {3, 400}, {4, 500}};
    BifCache cache;
    cache.resizeIndex(file.begin() + 1, file.begin() + 4, 2, 200, 20000);
    ASSERT_EQ(2u, cache.index().size());
    EXPECT_EQ(BifIndexEntry(1, 200), cache.index()[0]);
    EXPECT_EQ(BifIndexEntry(2, 300), cache.index()[1]);
    EXPECT_EQ(200u, cache.dataSize());
    EXPECT_EQ(20000u, cache.firstImageTime());
    EXPECT_EQ(40000u, cache.lastImageTime());

    BifCache big;
    big.resizeIndex(file.begin(), file.begin(), 2, 0, 20000);  // entries beyond the run stay {0, 0}
    EXPECT_EQ(BifIndexEntry(0, 0), big.index()[1]);

    BifCache none;
    none.resizeIndex(file.begin(), file.end(), 0, 0, 1000);
    uint32_t offset = 0, size = 0;
    EXPECT_FALSE(none.findImage(0, offset, size));

    BifCache late;
    const BifIndex far = {{300000, 64}};
    late.resizeIndex(far.begin(), far.end(), 1, 10, 20000);
    EXPECT_EQ(6000000000ull, late.firstImageTime());
}

std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

std::string indexBytes(const BifIndex& entries) {
    std::string s;
    for (const auto& e : entries) s += le32(e.first) + le32(e.second);
    return s;
}

TEST(BifHeaderTest, ReadsCountAndIntervalAndBoundsTheCountByTheFile) {
    std::string file(64, '\0');
    file.replace(12, 4, le32(45));
    file.replace(16, 4, le32(10000));
    BifHeader header;
    EXPECT_FALSE(header.read(reinterpret_cast<const uint8_t*>(file.data()), 19));
    EXPECT_FALSE(header.isHeaderValid());
    ASSERT_TRUE(header.read(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(45u, header.imageCount());
    EXPECT_EQ(10000u, header.frameInterval());
    EXPECT_TRUE(header.isHeaderValid());

    struct Case {
        uint32_t count;
        int64_t fileSize;
        bool fits;
    };
    const Case cases[] = {
        {45, 64 + 8 * 46, true},        {45, 64 + 8 * 46 - 1, false}, {45, -1, true},
        {0xFFFFFFFF, 1 << 30, false},   {0xFFFFFFFF, -1, false},      {(64 << 20) / 8, -1, false},
        {(64 << 20) / 8 - 1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " in " << c.fileSize);
        file.replace(12, 4, le32(c.count));
        header.read(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        EXPECT_EQ(c.fits, header.fitsFile(c.fileSize));
    }
    for (const uint32_t interval : {0u, 1u}) {
        file.replace(12, 4, le32(interval ? 0 : 3));
        file.replace(16, 4, le32(interval));
        header.read(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        EXPECT_FALSE(header.isHeaderValid()) << interval;
    }
}

TEST(BifHeaderTest, AnIndexIsTakenOnlyWhenItFitsTheFile) {
    // Three images after a 64-byte header and four entries: data from 96.
    const BifIndex good = {{0, 96}, {1, 200}, {2, 300}, {0xFFFFFFFF, 400}};
    struct Case {
        const char* name;
        BifIndex entries;
        int64_t fileSize;
        bool taken;
    };
    const Case cases[] = {
        {"sound", good, 400, true},
        {"sound, file size unknown", good, -1, true},
        {"first frame not 0 and gaps", {{7, 96}, {9, 100}, {20, 300}, {0, 400}}, 500, true},
        {"an empty image", {{0, 96}, {1, 96}, {2, 300}, {0, 400}}, 400, true},
        {"frames repeat", {{0, 96}, {1, 200}, {1, 300}, {0, 400}}, 400, false},
        {"frames descend", {{0, 96}, {5, 200}, {2, 300}, {0, 400}}, 400, false},
        {"offsets descend", {{0, 96}, {1, 300}, {2, 200}, {0, 400}}, 400, false},
        {"terminator before the last image", {{0, 96}, {1, 200}, {2, 300}, {0, 299}}, 400, false},
        {"the first image inside the index", {{0, 90}, {1, 200}, {2, 300}, {0, 400}}, 400, false},
        {"the end beyond the file", good, 399, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = indexBytes(c.entries);
        BifIndex out = {{42, 42}};
        EXPECT_EQ(c.taken, readBifIndex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 3,
                                        c.fileSize, out));
        if (c.taken) {
            EXPECT_EQ(c.entries, out);
        } else {
            EXPECT_EQ(BifIndex({{42, 42}}), out);
        }
    }
    const std::string bytes = indexBytes(good);
    BifIndex out;
    EXPECT_FALSE(readBifIndex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 1, 3, -1, out));
    EXPECT_FALSE(readBifIndex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 4, -1, out));
    EXPECT_FALSE(readBifIndex(nullptr, 0, 0, -1, out));
}

}  // namespace
}  // namespace quorvex
