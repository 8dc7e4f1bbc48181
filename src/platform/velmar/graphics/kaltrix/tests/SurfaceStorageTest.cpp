// A surface's CPU side without GL: the pixel buffers recycled by exact
// size, row order, the pixel lock's layout and storage taken over.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

uint8_t* bufferOf(const std::shared_ptr<Surface>& surface) {
    Surface::PixelLock lock(surface, Surface::PixelLock::Write);
    return lock.data;
}

TEST(SurfaceStorageTest, BuffersComeBackByExactByteSize) {
    Surface::emptyPool();
    ASSERT_EQ(0u, Surface::poolBytes());
    auto first = std::make_shared<Surface>(100, 100);
    uint8_t* buffer = bufferOf(first);
    first.reset();
    EXPECT_EQ(40000u, Surface::poolBytes());

    const struct {
        int width, height;
        bool reuses;
    } cases[] = {
        {100, 100, true},  // the same size
        {50, 200, true},   // another shape of the same byte size
        {100, 99, false},  // one row less
    };
    for (const auto& c : cases) {
        auto next = std::make_shared<Surface>(c.width, c.height);
        EXPECT_EQ(c.reuses, bufferOf(next) == buffer) << c.width << "x" << c.height;
        EXPECT_EQ(c.reuses ? 0u : 40000u, Surface::poolBytes()) << c.width << "x" << c.height;
    }
}

TEST(SurfaceStorageTest, ThePoolEmptiesOnceItHoldsFourMebibytes) {
    Surface::emptyPool();
    std::vector<std::unique_ptr<Surface>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Surface>(1024, 256));
        held.back()->writablePixels();
    }
    held[0].reset();
    held[1].reset();
    held[2].reset();
    EXPECT_EQ(3u * 1048576u, Surface::poolBytes());
    held[3].reset();  // below the limit before it: kept, now at the limit
    EXPECT_EQ(Surface::kPoolLimit, Surface::poolBytes());
    Surface small(10, 10);
    small.writablePixels();
    small.releasePixels();  // at the limit: this one and all the others go
    EXPECT_EQ(0u, Surface::poolBytes());
}

TEST(SurfaceStorageTest, FlipRowsAndLockLayout) {
    const struct {
        int height;
        std::vector<uint8_t> after;  // first byte of each row after the flip
    } cases[] = {
        {1, {0}},
        {2, {1, 0}},
        {3, {2, 1, 0}},
    };
    for (const auto& c : cases) {
        auto surface = std::make_shared<Surface>(10, c.height);
        {
            Surface::PixelLock lock(surface, Surface::PixelLock::Write);
            ASSERT_NE(nullptr, lock.data);
            EXPECT_EQ(40u, lock.bytesPerLine);
            EXPECT_EQ(Surface::kPixelFormat, lock.format);
            for (int row = 0; row < c.height; ++row) std::memset(lock.data + row * 40, row, 40);
        }
        surface->flipRows();
        EXPECT_TRUE(surface->flipped());
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        for (int row = 0; row < c.height; ++row) {
            EXPECT_EQ(c.after[row], lock.data[row * 40]) << "height " << c.height << " row " << row;
            EXPECT_EQ(c.after[row], lock.data[row * 40 + 39]) << "height " << c.height << " row " << row;
        }
    }
    Surface none(4, 4);
    none.flipRows();  // no copy: only the order changes
    EXPECT_TRUE(none.flipped());
    EXPECT_FALSE(none.hasPixels());
}

TEST(SurfaceStorageTest, TakenStorageMovesTheCopyAndStartsInImageOrder) {
    Surface discarded(8, 4);
    uint8_t* buffer = discarded.writablePixels();
    discarded.flipRows();
    Surface recycled(8, 4);
    recycled.takeStorage(discarded);
    EXPECT_FALSE(discarded.hasPixels());
    EXPECT_EQ(0u, discarded.texture());
    EXPECT_TRUE(recycled.hasPixels());
    EXPECT_FALSE(recycled.flipped());
    EXPECT_EQ(buffer, recycled.writablePixels());
}

TEST(SurfaceStorageTest, SidesUpToTheTextureLimitAreValid) {
    const int max = OpenGLContext::surfaceSideLimit();
    const struct {
        int width, height;
        bool valid;
    } cases[] = {{max, max, true}, {max + 1, 1, false}, {1, max + 1, false}, {0, 0, true}};
    for (const auto& c : cases) {
        Surface surface(c.width, c.height);
        EXPECT_EQ(c.valid, surface.isValid()) << c.width << "x" << c.height;
        EXPECT_EQ(c.width, surface.getWidth());
        EXPECT_TRUE(surface.isAccelerated());
    }
    Surface empty(0, 5);
    EXPECT_EQ(nullptr, empty.writablePixels());  // nothing to hold
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
