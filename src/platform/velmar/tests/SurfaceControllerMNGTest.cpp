// MNG animations made at test time (three frames with FRAM delays, and one
// frame): each tick of the timer shows the right frame, re-arms with that
// frame's delay, and the animation loops; start and stop pair up.
#include <gtest/gtest.h>

#include "ImageCorpus.h"
#include "LogRecorder.h"
#include "Screen.h"
#include "SurfaceControllerMNG.h"
#include "SurfaceDecoderMNG.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::ImageCorpus;

class CountingListener : public Surface::Controller::Listener {
public:
    bool frameChanged(const Rect& rect) override {
        ++changes;
        last = rect;
        return true;
    }
    int changes = 0;
    Rect last;
};

class SurfaceControllerMNGTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ImageCorpus::get().ready()); }

    std::shared_ptr<Surface> decode(const char* name) {
        SurfaceDecoder::DecodeRequest request;
        if (!decoder.decode(
                ImageCorpus::data(ImageCorpus::read(ImageCorpus::get().entry(name)["file"].string())),
                request))
            return nullptr;
        return request.surface;
    }
    static std::shared_ptr<SurfaceControllerMNG> controllerOf(const std::shared_ptr<Surface>& surface) {
        return std::dynamic_pointer_cast<SurfaceControllerMNG>(surface->controller());
    }
    // The first pixel, as the surface holds it (premultiplied R,G,B,A).
    static std::vector<int> firstPixel(const std::shared_ptr<Surface>& surface) {
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        return {lock.data[0], lock.data[1], lock.data[2], lock.data[3]};
    }
    // The frames' colours of the manifest, premultiplied.
    static std::vector<std::vector<int>> colours(const char* name) {
        std::vector<std::vector<int>> all;
        const base::Variant entry = ImageCorpus::get().entry(name);
        for (const base::Variant& colour : entry["colours"].array()) {
            const int alpha = int(colour[3].integer());
            std::vector<int> pixel;
            for (int c = 0; c < 3; ++c) pixel.push_back(int((colour[c].integer() * alpha + 127) / 255));
            pixel.push_back(alpha);
            all.push_back(pixel);
        }
        return all;
    }

    SurfaceDecoderMNG decoder;
};

TEST_F(SurfaceControllerMNGTest, SizeOnlyMakesNothing) {
    SurfaceDecoder::DecodeRequest request;
    request.mode = 0;
    ASSERT_TRUE(decoder.decode(
        ImageCorpus::data(ImageCorpus::read(ImageCorpus::get().entry("mng_three")["file"].string())),
        request));
    EXPECT_EQ(request.size.width, 8);
    EXPECT_EQ(request.size.height, 6);
    EXPECT_FALSE(request.surface);
}

TEST_F(SurfaceControllerMNGTest, EachTickShowsTheNextFrameForItsDelayAndTheAnimationLoops) {
    const std::shared_ptr<Surface> surface = decode("mng_three");
    ASSERT_TRUE(surface);
    EXPECT_TRUE(surface->hasAlpha());
    const auto controller = controllerOf(surface);
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->currentFrame(), 0);
    EXPECT_FALSE(controller->isRunning());
    auto listener = std::make_shared<CountingListener>();
    controller->addListener(listener);

    const std::vector<std::vector<int>> frames = colours("mng_three");
    std::vector<int> delays;
    const base::Variant entry = ImageCorpus::get().entry("mng_three");
    for (const base::Variant& delay : entry["delays"].array()) delays.push_back(int(delay.integer()));
    ASSERT_EQ(frames.size(), 3u);

    controller->start();
    EXPECT_TRUE(controller->isRunning());
    const std::shared_ptr<MNGTimer> timer = controller->timer();
    ASSERT_TRUE(timer);
    // Two rounds and a bit: the frames come back after the last one.
    for (int tick = 0; tick < 7; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        const size_t frame = size_t(tick) % 3;
        EXPECT_EQ(firstPixel(surface), frames[frame]);
        EXPECT_EQ(timer->interval, delays[frame]);
        EXPECT_EQ(controller->currentFrame(), int(frame + 1) % 3);
        EXPECT_EQ(listener->changes, tick + 1);
        timer->timerFired();
    }
    EXPECT_EQ(timer->frameCount(), 3);
    EXPECT_EQ(listener->last.width, 8);
    EXPECT_EQ(listener->last.height, 6);
}

TEST_F(SurfaceControllerMNGTest, AStillImageShowsOnceAndArmsNoTimer) {
    const std::shared_ptr<Surface> surface = decode("mng_one");
    ASSERT_TRUE(surface);
    const auto controller = controllerOf(surface);
    test::ScopedRecordingSink log;
    controller->start();
    EXPECT_EQ(firstPixel(surface), colours("mng_one")[0]);
    // Shown without listeners: said so, and the frame is still there.
    EXPECT_NE(log->joined(TRACE_UI_ENGINE).find("MNG frame change without any listeners: "),
              std::string::npos);
    ASSERT_TRUE(controller->timer());
    EXPECT_EQ(controller->timer()->interval, 0);
    EXPECT_EQ(controller->timer()->frameCount(), 1);
}

TEST_F(SurfaceControllerMNGTest, StartsAndStopsPairUpAndARestartBeginsAtTheFirstFrame) {
    const std::shared_ptr<Surface> surface = decode("mng_three");
    const auto controller = controllerOf(surface);
    const std::vector<std::vector<int>> frames = colours("mng_three");
    controller->start();
    controller->start();
    controller->timer()->timerFired();
    EXPECT_EQ(firstPixel(surface), frames[1]);
    controller->stop();
    EXPECT_TRUE(controller->isRunning());
    EXPECT_TRUE(controller->timer());
    controller->stop();
    EXPECT_FALSE(controller->isRunning());
    EXPECT_FALSE(controller->timer());
    controller->stop();  // one too many changes nothing
    controller->start();
    EXPECT_EQ(firstPixel(surface), frames[0]);
    EXPECT_EQ(controller->timer()->interval, 100);
}

TEST_F(SurfaceControllerMNGTest, AnimationEndsWhenTheSurfaceGoesOrItsFormatDiffers) {
    {
        std::shared_ptr<Surface> surface = decode("mng_three");
        const auto controller = controllerOf(surface);
        controller->start();
        const std::shared_ptr<MNGTimer> timer = controller->timer();
        surface->setController(nullptr);
        surface.reset();
        EXPECT_EQ(timer->nextFrame(controller), -1);
    }
    {
        // The screen's surfaces with alpha in another layout than this
        // surface's: no frame is copied.
        const std::shared_ptr<Surface> surface = decode("mng_three");
        const auto controller = controllerOf(surface);
        {
            Surface::PixelLock lock(surface, Surface::PixelLock::Write);
            std::fill(lock.data, lock.data + 8 * 6 * 4, 7);
        }
        Screen::setFormat(1, "RGBA32");
        controller->start();
        Screen::setFormat(1, "BGRA32_PM");
        EXPECT_EQ(firstPixel(surface), (std::vector<int>{7, 7, 7, 7}));
        EXPECT_EQ(controller->timer()->interval, 0);
    }
}

TEST_F(SurfaceControllerMNGTest, BrokenDataIsRefusedInBothModes) {
    const std::string three = ImageCorpus::read(ImageCorpus::get().entry("mng_three")["file"].string());
    for (const std::string& bytes : {std::string(), three.substr(0, 7), std::string("\x89PNG\r\n\x1a\n", 8),
                                     three.substr(0, 8), three.substr(0, 20)}) {
        for (int mode : {0, 1}) {
            SurfaceDecoder::DecodeRequest request;
            request.mode = mode;
            EXPECT_FALSE(decoder.decode(ImageCorpus::data(bytes), request)) << bytes.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
