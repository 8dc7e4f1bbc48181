// The surface cache's budget, purges and reuse, its listing and dumps, and
// decodes on several threads while the UI thread works on the same cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Animation.h"
#include "DumpFiles.h"
#include "ImageCorpus.h"
#include "LogRecorder.h"
#include "Screen.h"
#include "SurfaceCache.h"
#include "SurfaceDecoderJPEG.h"
#include "SurfaceDecoderPNG.h"
#include "SurfaceDecoderWebP.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "WaitFor.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

const char* const kOverBudget = "Failed to purge surface, creating surface over budget!";

// A cache whose widget tree is counted, not real: asks tell when the cache
// wanted invisible widgets' surfaces released.
class SurfaceCacheTest : public ::testing::Test {
protected:
    std::shared_ptr<SurfaceCache> make(int32_t capacity, int kind = SurfaceCache::Images) {
        auto cache = std::make_shared<SurfaceCache>(capacity, kind);
        cache->setRootSource([this] {
            ++asks;
            return std::shared_ptr<Widget>();
        });
        return cache;
    }
    // A surface of exactly that many bytes (a multiple of 4), held or not.
    static std::shared_ptr<Surface> side(const std::shared_ptr<SurfaceCache>& cache, int32_t bytes,
                                         uint32_t flags = Surface::HasAlpha) {
        return cache->createSurface(bytes / 4, 1, flags);
    }
    std::atomic<int> asks{0};
};

TEST_F(SurfaceCacheTest, TouchMovesOnlyValidCachedSurfaces) {
    auto cache = make(0);
    const auto a = side(cache, 400), b = side(cache, 400);
    const auto stranger = std::make_shared<Surface>(10, 1);
    const auto invalid = std::make_shared<Surface>(100000, 1);
    EXPECT_FALSE(cache->touch(stranger));
    EXPECT_FALSE(cache->touch(invalid));
    EXPECT_FALSE(cache->touch(nullptr));
    EXPECT_TRUE(cache->touch(a));
    // a is now the most recently used: b is first in line.
    EXPECT_EQ(cache->list("", nullptr, 0), (std::vector<std::shared_ptr<Surface>>{b}));
}

TEST_F(SurfaceCacheTest, PurgeFreesLeastRecentlyUsedFreeSurfacesAndAsksWidgetsOnlyWhenShort) {
    const struct {
        const char* what;
        int32_t capacity;
        std::vector<int32_t> held;  // bytes of surfaces someone still holds
        std::vector<int32_t> free;  // bytes of surfaces nobody holds, oldest first
        int64_t needed;
        int64_t sizeAfter;
        int64_t purgeableAfter;
        int asks;
    } cases[] = {
        {"exactly full: nothing to do", 1000, {900}, {}, 100, 900, 0, 0},
        {"room made from the oldest", 1200, {}, {400, 400, 400}, 400, 800, 800, 0},
        {"held surfaces stay, widgets asked", 1000, {800}, {200}, 400, 800, 0, 1},
        {"-1 empties every free one under budget", 100000, {400}, {400, 400}, -1, 400, 0, 0},
        {"a lower capacity purges down to it", 800, {}, {400, 400, 400}, 0, 800, 800, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asks = 0;
        auto cache = make(100000);
        std::vector<std::shared_ptr<Surface>> held;
        for (int32_t bytes : c.held) held.push_back(side(cache, bytes));
        for (int32_t bytes : c.free) side(cache, bytes);
        cache->setCapacity(c.capacity);
        asks = 0;
        cache->purge(c.needed);
        EXPECT_EQ(cache->size(), c.sizeAfter);
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(cache->purgeableBytes(), c.purgeableAfter);
    }
}

TEST_F(SurfaceCacheTest, ARecentSurfaceSurvivesThePurge) {
    auto cache = make(1200);
    const std::weak_ptr<Surface> a = side(cache, 400), b = side(cache, 400), c = side(cache, 400);
    cache->touch(a.lock());
    cache->purge(400);
    // The cache held the only reference: what it purged is gone.
    EXPECT_FALSE(a.expired());
    EXPECT_TRUE(b.expired());
    EXPECT_FALSE(c.expired());
}

TEST_F(SurfaceCacheTest, CreationReusesFreeReusableSurfacesOfTheSameShape) {
    const struct {
        const char* what;
        uint32_t firstFlags;
        int32_t width, height;
        uint32_t flags;
        bool reused;
    } cases[] = {
        {"same size, alpha, reusable", 5, 256, 256, 5, true},
        {"asked without alpha", 5, 256, 256, 4, false},
        {"another size", 5, 256, 128, 5, false},
        {"first was not reusable", 1, 256, 256, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = make(1 << 20);
        std::weak_ptr<Surface> first;
        {
            auto surface = cache->createSurface(256, 256, c.firstFlags);
            Surface::PixelLock lock(surface, Surface::PixelLock::Write);
            lock.data[0] = 42;
            first = surface;
        }
        const auto second = cache->createSurface(c.width, c.height, c.flags);
        ASSERT_TRUE(second);
        EXPECT_EQ(first.expired(), c.reused);
        EXPECT_EQ(cache->count(), c.reused ? 1u : 2u);
        EXPECT_EQ(bool(second->flags() & Surface::Reusable), bool(c.flags & Surface::Reusable));
        if (c.reused) {
            // The storage of the first, pixels and all.
            Surface::PixelLock lock(second, Surface::PixelLock::Read);
            EXPECT_EQ(lock.data[0], 42);
        }
    }
}

TEST_F(SurfaceCacheTest, OverBudgetCreationLogsAndStillCreates) {
    const struct {
        const char* what;
        int kind;
        int32_t capacity;
        int32_t held;
        int32_t asked;
        const char* message;  // null: nothing logged
        int asks;             // creation asks once, entering the new surface once more
    } cases[] = {
        {"exactly fits", SurfaceCache::Images, 1000, 900, 100, nullptr, 0},
        {"images over budget", SurfaceCache::Images, 1000, 900, 400, kOverBudget, 2},
        {"text over budget", SurfaceCache::Text, 1000, 900, 400,
         "Failed to purge text surface, creating surface over budget!", 2},
        {"no budget", SurfaceCache::Images, 0, 900, 400, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = make(c.capacity, c.kind);
        const auto held = side(cache, c.held);
        asks = 0;
        quorvex::test::ScopedRecordingSink log;
        const auto created = side(cache, c.asked);
        ASSERT_TRUE(created);
        EXPECT_EQ(cache->size(), c.held + c.asked);
        EXPECT_EQ(asks, c.asks);
        const std::vector<std::string> errors = log->texts(TRACE_VELMAR_GRAPHICS);
        EXPECT_EQ(errors, c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
    }
}

TEST_F(SurfaceCacheTest, FailedCreationGivesNoSurface) {
    auto cache = make(0);
    quorvex::test::ScopedRecordingSink log;
    EXPECT_FALSE(cache->createSurface(100000, 2, 1));
    EXPECT_EQ(cache->count(), 0u);
    EXPECT_NE(log->joined(TRACE_VELMAR_GRAPHICS).find("Failed to create surface sized 100000x2 with flags=1"),
              std::string::npos);
}

TEST_F(SurfaceCacheTest, InsertAccountsForeignSurfacesAndTotalsSpanCaches) {
    const int64_t before = SurfaceCache::totalBytes();
    {
        auto images = make(1000);
        auto text = make(1000, SurfaceCache::Text);
        const auto made = std::make_shared<Surface>(100, 10);  // 4000 bytes: over budget, still entered
        images->insert(made);
        images->insert(made);  // once only
        const auto word = side(text, 200);
        EXPECT_EQ(images->size(), 4000);
        EXPECT_EQ(SurfaceCache::totalBytes() - before, 4200);
        images->clear();
        EXPECT_EQ(SurfaceCache::totalBytes() - before, 200);
        // Out of the cache, a held surface lives on.
        EXPECT_EQ(made->getWidth(), 100);
    }
    EXPECT_EQ(SurfaceCache::totalBytes(), before);
}

TEST_F(SurfaceCacheTest, ListFindsByIndexItemOrDescription) {
    auto cache = make(0);
    const auto a = side(cache, 40), b = side(cache, 40), c = side(cache, 40);
    a->setDescription("http://x/a.png");
    b->setDescription("http://x/b.png");
    c->setDescription("http://y/c.png");
    using L = std::vector<std::shared_ptr<Surface>>;
    EXPECT_EQ(cache->list("", nullptr, -1), (L{a, b, c}));
    EXPECT_EQ(cache->list("", nullptr, 1), (L{b}));
    EXPECT_EQ(cache->list("", c, -1), (L{c}));
    EXPECT_EQ(cache->list("//x/", nullptr, -1), (L{a, b}));
    EXPECT_EQ(cache->list("none", nullptr, 7), (L{}));
    // The same through the filter record the other caches' listings use.
    DiskCache::ListFilter filter;
    filter.item = b.get();
    EXPECT_EQ(cache->list(filter), (L{b}));
    filter = DiskCache::ListFilter();
    EXPECT_EQ(cache->list(filter), (L{a, b, c}));
}

class SurfaceCacheDumpTest : public SurfaceCacheTest {
protected:
    void SetUp() override {
        DumpFiles::setDirectory(dir.path() + "/dumps");
        screen = std::make_shared<Screen>(64, 64, Rect{0, 0, 64, 64});
        Animation::setHost(screen, [](std::shared_ptr<VelmarEvent>) {});
        Animation::startThread();
        SurfaceDecoder::cleanup();
        SurfaceDecoder::createDecoders(true);
    }
    void TearDown() override {
        Animation::shutdown();
        SurfaceDecoder::cleanup();
        DumpFiles::setDirectory("");
    }
    quorvex::test::TempDir dir;
    std::shared_ptr<Screen> screen;
};

TEST_F(SurfaceCacheDumpTest, ListFormLogsEveryEntryAndTheStatistics) {
    auto cache = make(1000);
    const auto held = side(cache, 400);
    held->setDescription("held one");
    side(cache, 200)->setDescription("free one");
    quorvex::test::ScopedRecordingSink log;
    cache->dump(DiskCache::DumpOptions());
    const std::vector<std::string> lines = log->texts(TRACE_VELMAR_SURFACE);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind(" [0] 0:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("held one]"), std::string::npos);
    EXPECT_EQ(lines[1].rfind(" [1] 1:", 0), 0u) << lines[1];
    EXPECT_NE(lines[2].find(": (1/200)::(1/400)==(2/600)(2/600) [1000] [60%]"), std::string::npos)
        << lines[2];
}

TEST_F(SurfaceCacheDumpTest, FileFormWritesAPngIntoAPrivateFolder) {
    auto cache = make(0);
    const auto surface = side(cache, 400);
    {
        Surface::PixelLock lock(surface, Surface::PixelLock::Write);
        for (int i = 0; i < 400; ++i) lock.data[i] = 255;
    }
    quorvex::test::ScopedRecordingSink log;
    cache->dump("", 0, 0);
    struct stat info;
    ASSERT_EQ(lstat((dir.path() + "/dumps").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string joined = log->joined(TRACE_VELMAR_SURFACE);
    const size_t at = joined.find("DUMPED ");
    ASSERT_NE(at, std::string::npos) << joined;
    const std::string path = joined.substr(at + 7, joined.find('\n', at) - at - 7) + ".png";
    EXPECT_EQ(path.rfind(dir.path() + "/dumps/surface_", 0), 0u) << path;
    ASSERT_TRUE(quorvex::test::waitFor([&] {
        return access(path.c_str(), F_OK) == 0 && quorvex::test::ImageCorpus::read(path).size() > 8;
    }));
    EXPECT_EQ(quorvex::test::runCommand({"pngcheck", "-q", path}).exitCode, 0);
}

TEST_F(SurfaceCacheDumpTest, AFolderThatIsALinkIsRefused) {
    const std::string elsewhere = dir.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (dir.path() + "/dumps").c_str()), 0);
    EXPECT_EQ(DumpFiles::directory(), "");
    auto cache = make(0);
    const auto surface = side(cache, 400);
    quorvex::test::ScopedRecordingSink log;
    cache->dump("", 0, 0);
    EXPECT_EQ(log->joined(TRACE_VELMAR_SURFACE).find("DUMPED"), std::string::npos);
}

// Image-loading threads decode into the image cache while the UI thread
// touches, lists, purges and resizes it.
TEST(SurfaceCacheThreadTest, DecodesOnSeveralThreadsWhileTheUiThreadWorksTheCache) {
    const quorvex::test::ImageCorpus& corpus = quorvex::test::ImageCorpus::get();
    ASSERT_TRUE(corpus.ready());
    auto cache = std::make_shared<SurfaceCache>(64 * 1024, SurfaceCache::Images);
    cache->setRootSource([] { return std::shared_ptr<Widget>(); });
    SurfaceCache::setImageCache(cache);
    const SurfaceDecoder::List decoders = {std::make_shared<SurfaceDecoderJPEG>(),
                                           std::make_shared<SurfaceDecoderPNG>(false),
                                           std::make_shared<SurfaceDecoderWebP>()};
    std::vector<std::shared_ptr<base::DataBuffer>> images;
    for (const char* name :
         {"png_rgba", "png_rgba_interlaced", "jpeg_rgb", "jpeg_progressive", "webp_alpha_lossy"})
        images.push_back(
            quorvex::test::ImageCorpus::data(quorvex::test::ImageCorpus::read(corpus.entry(name)["file"].string())));
    std::atomic<bool> stop{false};
    std::atomic<int> decoded{0};
    std::vector<std::thread> threads;
    std::mutex recentMutex;
    std::vector<std::shared_ptr<Surface>> recent;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                SurfaceDecoder::DecodeRequest request;
                if (!SurfaceDecoder::decodeData(decoders, images[size_t(i + t) % images.size()], request))
                    continue;
                ++decoded;
                std::lock_guard<std::mutex> lock(recentMutex);
                recent.push_back(request.surface);
                if (recent.size() > 4) recent.erase(recent.begin());
            }
        });
    std::thread ui([&] {
        for (int i = 0; !stop; ++i) {
            std::shared_ptr<Surface> some;
            {
                std::lock_guard<std::mutex> lock(recentMutex);
                if (!recent.empty()) some = recent.back();
            }
            cache->touch(some);
            cache->list("", nullptr, -1);
            cache->purgeableBytes();
            if (i % 7 == 0) cache->purge(-1);
            if (i % 11 == 0) cache->setCapacity(i % 2 ? 16 * 1024 : 64 * 1024);
        }
    });
    for (auto& thread : threads) thread.join();
    stop = true;
    ui.join();
    EXPECT_EQ(decoded, 120);
    SurfaceCache::setImageCache(nullptr);
    recent.clear();
    cache->purge(-1);
    EXPECT_EQ(cache->count(), 0u);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
