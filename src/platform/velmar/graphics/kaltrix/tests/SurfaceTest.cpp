// The surface as the rest of the engine sees it: alpha premultiplied and
// back, its text form, the recycling constructor, the frame controller's
// listeners and the pixel lock's serialisation.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "Surface.h"
#include "SurfaceController.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using Pixel = std::array<uint8_t, 4>;

TEST(SurfaceAlphaTest, PremultiplyAndBack) {
    constexpr uint32_t kAlphaLast = Surface::kPixelFormat;  // R,G,B,A
    constexpr uint32_t kAlphaFirst = Surface::kPixelFormat | Surface::kAlphaFirst;
    struct Case {
        const char* what;
        bool premultiply;
        uint32_t format;
        Pixel in, out;
    };
    const Case cases[] = {
        {"half alpha", true, kAlphaLast, {200, 100, 50, 128}, {100, 50, 25, 128}},
        {"transparent", true, kAlphaLast, {200, 100, 50, 0}, {0, 0, 0, 0}},
        {"opaque", true, kAlphaLast, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"alpha first", true, kAlphaFirst, {128, 200, 100, 50}, {128, 100, 50, 25}},
        {"back", false, kAlphaLast, {100, 50, 25, 128}, {199, 100, 50, 128}},
        {"back, alpha first", false, kAlphaFirst, {128, 100, 50, 25}, {128, 199, 100, 50}},
        {"back, transparent keeps colour", false, kAlphaLast, {7, 8, 9, 0}, {7, 8, 9, 0}},
        {"back, opaque", false, kAlphaLast, {7, 8, 9, 255}, {7, 8, 9, 255}},
        // 100 x 255 / 85 = 300: clamped, where the low 8 bits would be 44.
        {"back, colour above alpha", false, kAlphaLast, {100, 10, 0, 85}, {255, 30, 0, 85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two rows of one pixel and four bytes of padding each: the padding
        // stays as it is.
        uint8_t rows[16];
        std::memset(rows, 0xEE, sizeof rows);
        std::memcpy(rows, c.in.data(), 4);
        std::memcpy(rows + 8, c.in.data(), 4);
        if (c.premultiply)
            Surface::premultiplyAlpha(c.format, rows, 1, 2, 8);
        else
            Surface::unpremultiplyAlpha(c.format, rows, 1, 2, 8);
        for (int row = 0; row < 2; ++row) {
            EXPECT_EQ(c.out, (Pixel{rows[row * 8], rows[row * 8 + 1], rows[row * 8 + 2], rows[row * 8 + 3]}));
            for (int pad = 4; pad < 8; ++pad) EXPECT_EQ(0xEE, rows[row * 8 + pad]);
        }
    }
    // No rows or no columns: nothing is touched.
    Pixel pixel{200, 100, 50, 128};
    Surface::premultiplyAlpha(kAlphaLast, pixel.data(), 0, 1, 4);
    Surface::premultiplyAlpha(kAlphaLast, pixel.data(), 1, 0, 4);
    Surface::unpremultiplyAlpha(kAlphaLast, pixel.data(), 0, 1, 4);
    EXPECT_EQ((Pixel{200, 100, 50, 128}), pixel);

    // Through a surface's lock: its format, R,G,B,A in memory.
    auto surface = std::make_shared<Surface>(2, 1);
    Surface::PixelLock lock(surface, Surface::PixelLock::Write);
    ASSERT_NE(nullptr, lock.data);
    const uint8_t in[8] = {200, 100, 50, 128, 10, 20, 30, 255};
    std::memcpy(lock.data, in, 8);
    surface->premultiplyAlpha(lock.data, 2, 1, static_cast<int32_t>(lock.bytesPerLine));
    const uint8_t expected[8] = {100, 50, 25, 128, 10, 20, 30, 255};
    EXPECT_EQ(0, std::memcmp(lock.data, expected, 8));
}

class FrameController : public Surface::Controller {
public:
    using Controller::Controller;
    void stop() override {}
    void start() override {}
    bool isRunning() override { return false; }
    int32_t currentFrame() override { return frame; }
    int32_t frame = 3;
};

std::string addressOf(const Surface* surface) {
    std::ostringstream text;
    text << static_cast<const void*>(surface);
    return text.str();
}

TEST(SurfaceTextTest, DescribeForms) {
    auto surface = std::make_shared<Surface>(1280, 720, Surface::HasAlpha);
    surface->setDescription("D");
    const std::string self = "Surface(" + addressOf(surface.get()) + ")";
    EXPECT_EQ(self + " t=0 a=1 size=1280x720: D", surface->describe());
    surface->setReusable(true);
    surface->setController(std::make_shared<FrameController>(surface));
    EXPECT_EQ(self + " t=1 a=1 size=1280x720 f=3: D", surface->describe());
    surface->setReusable(false);
    EXPECT_EQ(self + " t=0 a=1 size=1280x720 f=3: D", surface->describe());

    auto opaque = std::make_shared<Surface>(2, 3, 0);
    EXPECT_EQ("Surface(" + addressOf(opaque.get()) + ") t=0 a=0 size=2x3: ", opaque->describe());

    const int max = OpenGLContext::surfaceSideLimit();
    auto invalid = std::make_shared<Surface>(max + 1, 1);
    invalid->setDescription("too wide");
    EXPECT_EQ("Surface(" + addressOf(invalid.get()) + ") INVALID: too wide", invalid->describe());
}

TEST(SurfaceTextTest, RecyclingTakesFlagsAndStorageButNotTheRest) {
    auto old = std::make_shared<Surface>(4, 2, Surface::HasAlpha | Surface::Reusable | Surface::Text);
    old->setDescription("old");
    old->setController(std::make_shared<FrameController>(old));
    uint8_t* pixels = old->writablePixels();
    ASSERT_NE(nullptr, pixels);
    auto recycled = std::make_shared<Surface>(old);
    EXPECT_EQ(uint32_t(Surface::HasAlpha | Surface::Reusable | Surface::Text), recycled->flags());
    EXPECT_EQ(4, recycled->getWidth());
    EXPECT_EQ(2, recycled->getHeight());
    EXPECT_TRUE(recycled->isValid());
    EXPECT_EQ("", recycled->description());
    EXPECT_EQ(nullptr, recycled->controller());
    EXPECT_FALSE(old->hasPixels());
    EXPECT_EQ(pixels, recycled->writablePixels());
}

class CountingListener : public Surface::Controller::Listener {
public:
    explicit CountingListener(bool takes) : takes(takes) {}
    bool frameChanged(const Rect& rect) override {
        seen.push_back(rect);
        return takes;
    }
    const bool takes;
    std::vector<Rect> seen;
};

TEST(SurfaceControllerTest, ListenersAreWeakAndMayRepeat) {
    auto surface = std::make_shared<Surface>(8, 8);
    FrameController controller(surface);
    EXPECT_FALSE(controller.notifyListeners(Rect{0, 0, 1, 1}));  // nobody listens

    auto refuses = std::make_shared<CountingListener>(false);
    auto takes = std::make_shared<CountingListener>(true);
    controller.addListener(refuses);
    controller.addListener(refuses);
    EXPECT_EQ(2u, controller.listenerCount());
    EXPECT_FALSE(controller.notifyListeners(Rect{1, 2, 3, 4}));
    EXPECT_EQ(2u, refuses->seen.size());

    {
        auto gone = std::make_shared<CountingListener>(true);
        controller.addListener(gone);
    }
    controller.addListener(takes);
    controller.removeListener(refuses);         // the first of the two
    EXPECT_EQ(3u, controller.listenerCount());  // the expired one stays until a notification
    EXPECT_TRUE(controller.notifyListeners(Rect{0, 0, 8, 8}));
    EXPECT_EQ(2u, controller.listenerCount());
    EXPECT_EQ(3u, refuses->seen.size());
    ASSERT_EQ(1u, takes->seen.size());
    EXPECT_EQ(8, takes->seen[0].width);

    // The controller holds its surface weakly; the surface holds it.
    std::weak_ptr<Surface> weak = surface;
    surface->setController(std::make_shared<FrameController>(surface));
    surface.reset();
    EXPECT_TRUE(weak.expired());
}

TEST(SurfacePixelLockTest, TwoWritersNeverShareTheCopy) {
    auto surface = std::make_shared<Surface>(64, 64);
    std::atomic<int> mixed{0};
    std::vector<std::thread> writers;
    for (uint8_t mark : {uint8_t(0x11), uint8_t(0x77)})
        writers.emplace_back([&, mark] {
            for (int round = 0; round < 200; ++round) {
                Surface::PixelLock lock(surface, Surface::PixelLock::ReadWrite);
                std::memset(lock.data, mark, surface->byteSize());
                std::this_thread::yield();
                for (uint32_t i = 0; i < surface->byteSize(); ++i)
                    if (lock.data[i] != mark) {
                        ++mixed;
                        break;
                    }
            }
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(0, mixed.load());
}

TEST(SurfacePixelLockTest, TheScreenMutexGuardsOnlyTheHooks) {
    base::Mutex screen(MutexRank_VelmarScreen, "VelmarScreen");
    Surface::setScreenMutex(&screen);
    auto surface = std::make_shared<Surface>(4, 4);
    {
        // While another thread holds the screen mutex, a lock waits for it.
        std::atomic<bool> holding{false};
        std::thread holder([&] {
            base::ScopedMutex hold(screen);
            holding = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        while (!holding) std::this_thread::yield();
        const auto before = std::chrono::steady_clock::now();
        { Surface::PixelLock lock(surface, Surface::PixelLock::Write); }
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
        holder.join();
    }
    {
        // While a pixel lock lives, the screen mutex is free for others.
        Surface::PixelLock lock(surface, Surface::PixelLock::Write);
        bool free = false;
        std::thread other([&] {
            free = screen.tryLock().ok();
            if (free) screen.unlock();
        });
        other.join();
        EXPECT_TRUE(free);
    }
    Surface::setScreenMutex(nullptr);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
