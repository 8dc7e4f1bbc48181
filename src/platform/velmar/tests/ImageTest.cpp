// Images of widgets: geometry rules as tables, and loading through the
// resource cache from data: URLs holding PNGs made here, with every flag,
// the decode pool and the "image-threads" 0 configuration.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Base64.h"
#include "Image.h"
#include "ImageLoadJob.h"
#include "NetworkManager.h"
#include "NetworkTestHost.h"
#include "ResourceCache.h"
#include "ResourceResponse.h"
#include "ResourceTestRequest.h"
#include "Screen.h"
#include "Surface.h"
#include "SurfaceDecoder.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"
#include "Widget.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// An 8-bit RGBA PNG of the given pixels (row by row), written from the
// format: signature, IHDR, one IDAT, IEND.
std::string pngBytes(int width, int height, const std::vector<uint8_t>& rgba) {
    auto chunk = [](std::string& out, const char* type, const std::string& data) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        const char size[4] = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
        out.append(size, 4);
        std::string body = std::string(type, 4) + data;
        out += body;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        const char sum[4] = {char(crc >> 24), char(crc >> 16), char(crc >> 8), char(crc)};
        out.append(sum, 4);
    };
    std::string header;
    for (int value : {width, height})
        for (int shift : {24, 16, 8, 0}) header += char((value >> shift) & 0xff);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        raw.append(reinterpret_cast<const char*>(rgba.data()) + y * width * 4, width * 4);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", "");
    return out;
}

std::vector<uint8_t> pattern(int width, int height) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i) {
        pixels.push_back(uint8_t(37 * i + 11));
        pixels.push_back(uint8_t(200 - 13 * i));
        pixels.push_back(uint8_t(90 + 7 * i));
        pixels.push_back(uint8_t(i % 3 == 0 ? 255 : 40 + 50 * (i % 4)));
    }
    return pixels;
}

std::string pngUrl(int width, int height, const std::string& tag = std::string()) {
    return "data:image/png;base64," + base::Base64::encode(pngBytes(width, height, pattern(width, height))) +
           (tag.empty() ? "" : "#" + tag);
}

class RecordingWidget : public Widget {
public:
    void imageChanged(const std::shared_ptr<Image>& image, int32_t state) override {
        states.push_back(state);
        Widget::imageChanged(image, state);
    }
    std::vector<int32_t> states;
};

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        SurfaceDecoder::cleanup();
        SurfaceDecoder::createDecoders(false);
        ResourceCache::destroy();
        NetworkHost::set(host);
        manager = std::make_shared<NetworkManager>();
        NetworkManager::setInstance(manager);
        widget = std::make_shared<RecordingWidget>();
        widget->init();
        image = widget->image(Image::Foreground);
        Image::startLoading();
    }
    void TearDown() override {
        Image::stopLoading();
        VelmarConfiguration::values.imageThreads = 3;
        manager->shutdown();
        host->stopLoop();
        NetworkManager::setInstance(nullptr);
        NetworkHost::set(nullptr);
        ResourceCache::destroy();
        SurfaceDecoder::cleanup();
    }
    // Loads on the UI thread, as the script host does.
    void load(const std::shared_ptr<Image>& target, const std::string& url, uint8_t flags,
              const net::HttpHeaderMap& headers = {}) {
        host->runOnUi([&] { target->load(url, headers, flags, true); });
    }
    static bool waitForSurface(const std::shared_ptr<Image>& target) {
        return quorvex::test::waitFor([&] { return target->surface() != nullptr; });
    }

    std::shared_ptr<test::NetworkTestHost> host = std::make_shared<test::NetworkTestHost>();
    std::shared_ptr<NetworkManager> manager;
    std::shared_ptr<RecordingWidget> widget;
    std::shared_ptr<Image> image;
};

TEST_F(ImageTest, SourceRectangleRules) {
    load(image, pngUrl(100, 50), Image::Sync);
    ASSERT_EQ(100, image->getWidth());
    struct Case {
        Rect set;
        Rect expected;
    } cases[] = {
        {{10, 20, Image::kUnset, Image::kUnset}, {10, 20, 90, 30}},
        {{10, 20, Image::kUnset, 100}, {10, 20, 90, 30}},
        {{-10, -10, 30, 30}, {0, 0, 20, 20}},
        {{101, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 0, 10}, {0, 0, 0, 0}},
        {{-50, 0, 40, 10}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        image->setSourceRect(c.set);
        EXPECT_EQ(c.expected, image->getSourceRect()) << c.set.x << "," << c.set.y;
    }
}

TEST_F(ImageTest, DrawRectangleRules) {
    load(image, pngUrl(100, 50), Image::Sync);
    struct Case {
        uint8_t h;
        uint8_t v;
        Rect content;
        Rect expected;
    } cases[] = {
        {Image::Aspect, Image::Aspect, {0, 0, 300, 300}, {0, 0, 300, 150}},
        {Image::Aspect, Image::Aspect | Image::Center, {0, 0, 300, 300}, {0, 75, 300, 150}},
        {Image::Center, 0, {0, 0, 301, 50}, {101, 0, 100, 50}},
        {Image::End, Image::End, {5, 5, 150, 60}, {55, 15, 100, 50}},
        {Image::Tile, Image::Stretch, {1, 2, 30, 40}, {1, 2, 30, 40}},
        {Image::Stretch, 0, {0, 0, 30, 40}, {0, 0, 30, 50}},
        {0, Image::Aspect, {0, 0, 300, 100}, {0, 0, 200, 100}},
    };
    for (const Case& c : cases) {
        image->setHorizontalAlignment(c.h);
        image->setVerticalAlignment(c.v);
        EXPECT_EQ(c.expected, image->drawRect(c.content)) << int(c.h) << "/" << int(c.v);
    }
}

TEST_F(ImageTest, SizeFollowsTheWidgetsFixedSideWithAspect) {
    load(image, pngUrl(100, 50), Image::Sync);
    EXPECT_EQ(100, image->getSize().width);
    widget->setHeight(110);
    widget->setPadding(5, 0, 5, 0, 0);
    image->setVerticalAlignment(Image::Aspect);
    EXPECT_EQ(200, image->getSize().width);
    EXPECT_EQ(50, image->getSize().height);
}

TEST_F(ImageTest, DecodedPixelsArePremultipliedRgba) {
    const int width = 5;
    const int height = 3;
    load(image, pngUrl(width, height), Image::Sync);
    std::shared_ptr<Surface> surface = image->surface();
    ASSERT_TRUE(surface);
    ASSERT_EQ(width, surface->getWidth());
    const std::vector<uint8_t> straight = pattern(width, height);
    Surface::PixelLock lock(surface, Surface::PixelLock::Read);
    ASSERT_NE(nullptr, lock.data);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint8_t* got =
                lock.data + (surface->flipped() ? height - 1 - y : y) * lock.bytesPerLine + x * 4;
            const uint8_t* want = straight.data() + (y * width + x) * 4;
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(want[c] * want[3] / 255.0, got[c], 1.0) << x << "," << y << " channel " << c;
            EXPECT_EQ(want[3], got[3]);
        }
    }
}

// Each way the flags decide when the bytes are fetched and decoded.
TEST_F(ImageTest, LoadFlags) {
    // Synchronous: the picture is there when load returns.
    load(image, pngUrl(8, 4, "sync"), Image::Sync);
    EXPECT_TRUE(image->surface());
    EXPECT_EQ(0, image->loadState());
    EXPECT_EQ(1, widget->states.back());

    // Fast asks the decoders for a fast decode.
    auto fast = widget->image(Image::Background);
    load(fast, pngUrl(8, 4, "fast"), Image::Sync | Image::Fast);
    ASSERT_TRUE(fast->surface());
    EXPECT_TRUE(fast->surface()->flags() & Surface::FastDecode);

    // Lazy: measured, not decoded, until shown.
    load(image, pngUrl(9, 7, "lazy"), Image::Lazy);
    EXPECT_FALSE(image->surface());
    EXPECT_EQ(9, image->getWidth());
    EXPECT_EQ(7, image->getHeight());
    EXPECT_EQ(9 * 7 * 4, image->purge());
    host->runOnUi([&] { image->reloadIfPurged(); });
    EXPECT_TRUE(waitForSurface(image));
    EXPECT_EQ(0, image->getFlags() & Image::Lazy);

    // Deferred: nothing fetched, the widget hears 0; shown, it is fetched.
    widget->states.clear();
    const std::string deferred = pngUrl(6, 6, "deferred");
    load(image, deferred, Image::Deferred);
    EXPECT_EQ(0, image->loadState());
    EXPECT_FALSE(image->surface());
    EXPECT_EQ(nullptr, ResourceCache::instance()->findByUrl(deferred));
    ASSERT_FALSE(widget->states.empty());
    EXPECT_EQ(0, widget->states.back());
    host->runOnUi([&] { image->reloadIfPurged(); });
    EXPECT_TRUE(waitForSurface(image));
    EXPECT_EQ(6, image->getWidth());

    // Asynchronous: a decode job on the pool.
    load(image, pngUrl(10, 3, "async"), 0);
    EXPECT_TRUE(waitForSurface(image));
    EXPECT_EQ(10, image->getWidth());
    EXPECT_EQ(ResourceSourceNetwork, image->getSource());
}

TEST_F(ImageTest, FailedImageIsNotFetchedAgainUntilItsValuesChange) {
    const std::string broken = "data:image/png;base64," + base::Base64::encode("not a picture at all");
    load(image, broken, Image::Sync);
    EXPECT_FALSE(image->surface());
    EXPECT_TRUE(image->getFlags() & Image::Failed);
    EXPECT_TRUE(image->getFailedResponse());
    EXPECT_EQ(1, widget->states.back());
    const size_t told = widget->states.size();
    const int32_t misses = ResourceCache::instance()->misses();
    load(image, broken, Image::Sync);
    EXPECT_EQ(told, widget->states.size());
    EXPECT_EQ(misses, ResourceCache::instance()->misses());
    host->runOnUi([&] { EXPECT_FALSE(image->reloadIfPurged()); });

    // Another URL clears the failure; an empty one drops the picture.
    load(image, pngUrl(4, 4, "good"), Image::Sync);
    EXPECT_TRUE(image->surface());
    EXPECT_FALSE(image->getFlags() & Image::Failed);
    EXPECT_FALSE(image->getFailedResponse());
    load(image, "", 0);
    EXPECT_FALSE(image->surface());
    EXPECT_EQ(1, widget->states.back());
}

TEST_F(ImageTest, AnotherImageOfTheSameUrlReusesTheDecodedSurface) {
    const std::string url = pngUrl(12, 12, "shared");
    load(image, url, Image::Sync);
    ASSERT_TRUE(image->surface());
    auto other = std::make_shared<RecordingWidget>();
    other->init();
    auto second = other->image(Image::Background);
    load(second, url, 0);
    EXPECT_EQ(image->surface(), second->surface());
    EXPECT_EQ(ResourceSourceMemory, second->getSource());
}

// Without decoding threads the completing thread decodes, so pictures
// still appear.
TEST_F(ImageTest, NoImageThreadsDecodesOnTheCompletingThread) {
    VelmarConfiguration::values.imageThreads = 0;
    load(image, pngUrl(7, 5, "nothreads"), 0);
    ASSERT_TRUE(image->surface());
    EXPECT_EQ(7, image->getWidth());
    EXPECT_EQ(0, image->loadState());
}

TEST_F(ImageTest, StoppedLoadingLeavesNoPictureUntilLoadedAgain) {
    Image::stopLoading();
    load(image, pngUrl(5, 5, "stopped"), 0);
    EXPECT_FALSE(image->surface());
    EXPECT_EQ(0, image->loadState());
    Image::startLoading();
    host->runOnUi([&] { image->reloadIfPurged(); });
    EXPECT_TRUE(waitForSurface(image));
}

// A render asking for the picture while its decode job waits in the pool
// must not start the load over: the load is reported once, from the network.
TEST_F(ImageTest, RenderDuringTheDecodeDoesNotLoadAgain) {
    VelmarConfiguration::values.imageThreads = 1;
    auto other = std::make_shared<RecordingWidget>();
    other->init();
    auto blocker = other->image(Image::Background);
    bool seenWaiting = false;
    for (int attempt = 0; attempt < 5 && !seenWaiting; ++attempt) {
        // A large picture keeps the one decoding thread busy.
        load(blocker, pngUrl(1200, 1200, "blocker" + std::to_string(attempt)), 0);
        widget->states.clear();
        load(image, pngUrl(10, 3, "waiting" + std::to_string(attempt)), 0);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            base::ScopedMutex lock(Widget::mutex());
            const int32_t state = image->loadState();
            if (state == 3) {
                // Holding the lock, the job cannot start before the render.
                seenWaiting = true;
                image->reloadIfPurged();
                break;
            }
            if (state == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(waitForSurface(image));
    }
    ASSERT_TRUE(seenWaiting) << "the decode job never waited behind the large one";
    EXPECT_EQ(ResourceSourceNetwork, image->getSource());
    EXPECT_EQ(1, std::count(widget->states.begin(), widget->states.end(), 1));
    ASSERT_TRUE(waitForSurface(blocker));
}

// Decode jobs and the UI thread asking for the same responses at once: one
// decode per response, every image of a URL showing the same surface.
TEST_F(ImageTest, DecodePoolAndUiThreadShareTheSameUrls) {
    const std::vector<std::string> urls = {pngUrl(64, 48, "a"), pngUrl(40, 40, "b"), pngUrl(33, 17, "c")};
    std::vector<std::shared_ptr<RecordingWidget>> widgets;
    std::vector<std::shared_ptr<Image>> images;
    for (int i = 0; i < 12; ++i) {
        widgets.push_back(std::make_shared<RecordingWidget>());
        widgets.back()->init();
        images.push_back(widgets.back()->image(i % 2 ? Image::Foreground : Image::Background));
    }
    host->runOnUi([&] {
        for (size_t i = 0; i < images.size(); ++i) {
            // Every third image decodes on the UI thread itself.
            images[i]->load(urls[i % urls.size()], {}, i % 3 == 2 ? Image::Sync : 0, false);
        }
    });
    for (const auto& target : images) ASSERT_TRUE(waitForSurface(target));
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i % urls.size()]->surface(), images[i]->surface()) << i;
        EXPECT_EQ(0, images[i]->loadState());
    }
}

TEST_F(ImageTest, ResponseBasics) {
    auto first = std::make_shared<test::RecordingResourceRequest>("a");
    auto second = std::make_shared<test::RecordingResourceRequest>("b");
    Image::Request third("c", 0, std::weak_ptr<Image>());
    EXPECT_EQ(first->id + 1, second->id);
    EXPECT_EQ(second->id + 1, third.id);
    EXPECT_EQ(ResourceTypeSurface, third.type());
    first->headers["accept"] = "x";
    first->headers["Accept"] = "y";
    ASSERT_EQ(1u, first->headers.size());
    EXPECT_EQ("y", first->headers["ACCEPT"]);

    auto data = std::make_shared<ResourceResponseData>("http://h/x");
    EXPECT_EQ(192, data->cost());
    data->headers.push_back({"Content-Type", "text/plain"});
    data->data = base::DataBuffer(std::string(10, 'z'));
    EXPECT_EQ(224, data->cost());
    EXPECT_EQ("Data(10): http://h/x", data->describe());
    auto surface = std::make_shared<ResourceResponseSurface>("http://h/p.png");
    surface->data = base::DataBuffer(std::string(1024, 'p'));
    EXPECT_EQ("SurfaceData(1024): http://h/p.png", surface->describe());

    data->expiry = 1;
    EXPECT_FALSE(data->isExpired());  // not finished
    data->completed = true;
    EXPECT_TRUE(data->isExpired());
    data->expiry = 0;
    EXPECT_FALSE(data->isExpired());
    // A finished response finishes a late request at once, from memory.
    EXPECT_TRUE(data->addRequest(first));
    ASSERT_EQ(1u, first->finishes().size());
    EXPECT_EQ(ResourceSourceMemory, first->last().source);
}

// Widgets drawing their images in the render pass, read back from the X
// server: a centred foreground picture and a tiled background one.
class ImageRenderTest : public ImageTest {
protected:
    void TearDown() override {
        Widget::setScreenUpdate(nullptr);
        if (screen) screen->releaseWidgets();
        screen.reset();
        ImageTest::TearDown();
    }
    static std::string solidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> pixels;
        for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
        return "data:image/png;base64," + base::Base64::encode(pngBytes(width, height, pixels));
    }
    void expectAt(int x, int y, int r, int g, int b, const char* what) {
        if (!reader) reader = std::make_unique<quorvex::test::XScreenReader>();
        const auto window = reader->findWindow("Quorvex");
        const auto p = reader->pixelWhenNear(window.x + x, window.y + y, r, g, b, 2);
        EXPECT_NEAR(r, p.r, 2) << what;
        EXPECT_NEAR(g, p.g, 2) << what;
        EXPECT_NEAR(b, p.b, 2) << what;
    }
    std::shared_ptr<Screen> screen;
    std::unique_ptr<quorvex::test::XScreenReader> reader;
};

TEST_F(ImageRenderTest, WidgetsDrawTheirImagesByAlignment) {
    screen = std::make_shared<Screen>(1280, 720, Rect{0, 0, 1280, 720});
    Widget::setScreenRect(screen->getRect());
    Widget::setScreenUpdate(
        [this](const Rect& area, const std::shared_ptr<Widget>& target) { screen->update(area, target); });
    auto root = Widget::create();
    root->setRect(0, 0, 1280, 720);
    root->setBackgroundColor(Color{0, 0, 255, 255});
    screen->setRoot(root);

    auto centred = Widget::create();
    centred->setRect(0, 0, 100, 100);
    root->addChild(centred);
    auto picture = centred->image(Image::Foreground);
    picture->setHorizontalAlignment(Image::Center);
    picture->setVerticalAlignment(Image::Center);
    load(picture, solidPng(20, 10, 0, 255, 0), Image::Sync);

    auto tiled = Widget::create();
    tiled->setRect(200, 0, 100, 20);
    root->addChild(tiled);
    auto background = tiled->image(Image::Background);
    background->setHorizontalAlignment(Image::Tile);
    load(background, solidPng(30, 20, 255, 0, 0), Image::Sync);
    ASSERT_TRUE(picture->surface());
    ASSERT_TRUE(background->surface());

    screen->render();
    expectAt(50, 50, 0, 255, 0, "centre of the centred picture");
    expectAt(41, 46, 0, 255, 0, "its left edge");
    expectAt(38, 50, 0, 0, 255, "left of it");
    expectAt(50, 40, 0, 0, 255, "above it");
    expectAt(205, 10, 255, 0, 0, "first tile");
    expectAt(295, 10, 255, 0, 0, "the partial last tile");
    expectAt(200 + 50, 30, 0, 0, 255, "below the tiles");
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
