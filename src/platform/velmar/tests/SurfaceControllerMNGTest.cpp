// MNG animations made at test time (three frames with FRAM delays, and one
// frame): each tick of the timer shows the right frame, re-arms with that
// frame's delay, and the animation loops; start and stop pair up. Sequences
// repeated without a delay end each step within a bound.
#include <gtest/gtest.h>

#include <chrono>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "ImageCorpus.h"
#include "LogRecorder.h"
#include "Screen.h"
#include "SurfaceControllerMNG.h"
#include "SurfaceDecoderMNG.h"
#include "TraceArea.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using quorvex::test::ImageCorpus;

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
    // Repeated by a TERM chunk, and by a LOOP of 2^31 - 1 rounds.
    for (const char* name : {"mng_three", "mng_loop_three"}) {
        SCOPED_TRACE(name);
        const std::shared_ptr<Surface> surface = decode(name);
        ASSERT_TRUE(surface);
        EXPECT_TRUE(surface->hasAlpha());
        const auto controller = controllerOf(surface);
        ASSERT_TRUE(controller);
        EXPECT_EQ(controller->currentFrame(), 0);
        EXPECT_FALSE(controller->isRunning());
        auto listener = std::make_shared<CountingListener>();
        controller->addListener(listener);

        const std::vector<std::vector<int>> frames = colours(name);
        std::vector<int> delays;
        const base::Variant entry = ImageCorpus::get().entry(name);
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
            EXPECT_EQ(listener->changes, tick + 1);
            timer->timerFired();
        }
        EXPECT_EQ(listener->last.width, 8);
        EXPECT_EQ(listener->last.height, 6);
    }
    // With a TERM libmng reaches the end of the data and says how many
    // frames there are; the frames count round from the first again.
    const std::shared_ptr<Surface> surface = decode("mng_three");
    const auto controller = controllerOf(surface);
    controller->start();
    for (int tick = 0; tick < 4; ++tick) {
        EXPECT_EQ(controller->currentFrame(), (tick + 1) % 3);
        controller->timer()->timerFired();
    }
    EXPECT_EQ(controller->timer()->frameCount(), 3);
}

TEST_F(SurfaceControllerMNGTest, AnEndlessLoopKeepsItsRecordOfDelaysBounded) {
    // libmng never reaches the end of a LOOP of 2^31 - 1 rounds, so the
    // frame count stays unknown and every frame's delay was kept.
    const std::shared_ptr<Surface> surface = decode("mng_loop_three");
    const auto controller = controllerOf(surface);
    controller->start();
    const std::shared_ptr<MNGTimer> timer = controller->timer();
    const size_t ticks = MNGTimer::kMaxDelays + 100;
    for (size_t tick = 1; tick <= ticks; ++tick) timer->timerFired();
    EXPECT_EQ(timer->frameCount(), 0);
    EXPECT_EQ(timer->delays().size(), MNGTimer::kMaxDelays);
    // Beyond the record each frame still lasts its own delay.
    const int expected[] = {100, 200, 300};
    for (size_t tick = ticks; tick < ticks + 3; ++tick) {
        EXPECT_EQ(timer->interval, expected[tick % 3]) << tick;
        timer->timerFired();
    }
}

TEST_F(SurfaceControllerMNGTest, SequencesRepeatedWithoutADelayEndTheirStepWithinABound) {
    const std::vector<base::Variant> bombs = ImageCorpus::get().cases("mng_bomb");
    ASSERT_EQ(bombs.size(), 7u);
    for (const base::Variant& entry : bombs) {
        const std::string name = entry["name"].string();
        SCOPED_TRACE(name);
        // Before the bounds these never returned: libmng ran the repetition
        // (up to 2^93 rounds) inside the first step.
        quorvex::test::Deadline deadline(60, name);
        quorvex::test::ScopedRecordingSink log;
        const auto began = std::chrono::steady_clock::now();
        const std::shared_ptr<Surface> surface = decode(name.c_str());
        if (entry["ends"].string() == "refused") {
            EXPECT_FALSE(surface);
            EXPECT_NE(log->joined(TRACE_UI_ENGINE).find("MNG image refused: repeated sequences of more than"),
                      std::string::npos);
        } else {
            // The first step fails, and the animation ends with it: no
            // timer is armed.
            ASSERT_TRUE(surface);
            const auto controller = controllerOf(surface);
            controller->start();
            EXPECT_EQ(controller->timer()->interval, 0);
            const std::string logged = log->joined(TRACE_UI_ENGINE);
            EXPECT_NE(logged.find("MNG step stopped: more blocks than one frame may take"),
                      std::string::npos);
            EXPECT_NE(logged.find("Got error from nextImage"), std::string::npos);
            controller->stop();
        }
        // Milliseconds in fact; seconds leave room for a loaded machine.
        EXPECT_LT(quorvex::test::msSince(began), 10000);
    }
}

TEST_F(SurfaceControllerMNGTest, AStillImageShowsOnceAndArmsNoTimer) {
    const std::shared_ptr<Surface> surface = decode("mng_one");
    ASSERT_TRUE(surface);
    const auto controller = controllerOf(surface);
    quorvex::test::ScopedRecordingSink log;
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

TEST_F(SurfaceControllerMNGTest, LibmngBlocksAreCappedAndADamagedFrameChunkIsRefused) {
    // A frame chunk of framing mode 255 made libmng ask for a block of
    // nearly 4 GiB. Its memory comes from an allocator that refuses any
    // block larger than the largest accepted image needs, and such a chunk
    // is refused before libmng sees it.
    EXPECT_EQ(SurfaceDecoderMNG::allocate(SurfaceDecoderMNG::kMaxBlock + 1), nullptr);
    void* small = SurfaceDecoderMNG::allocate(64);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(small)[63], 0);
    SurfaceDecoderMNG::release(small, 64);
    std::string bytes = ImageCorpus::read(ImageCorpus::get().entry("mng_three")["file"].string());
    const size_t frame = bytes.find("FRAM");
    ASSERT_NE(frame, std::string::npos);
    bytes.replace(frame + 4, 3, "\xff\xff\xff");
    quorvex::test::ScopedRecordingSink log;
    SurfaceDecoder::DecodeRequest request;
    EXPECT_FALSE(decoder.decode(ImageCorpus::data(bytes), request));
    EXPECT_NE(log->joined(TRACE_UI_ENGINE).find("MNG image refused: framing mode 255"), std::string::npos);
}

TEST_F(SurfaceControllerMNGTest, AStepsBudgetCountsBlocksSinceTheLastReadAndBytesAndRowsInAll) {
    using Budget = SurfaceDecoderMNG::StepBudget;
    EXPECT_EQ(Budget::current(), nullptr);
    void* outside = SurfaceDecoderMNG::allocate(16);  // the size pass has no budget
    SurfaceDecoderMNG::release(outside, 16);
    quorvex::test::ScopedRecordingSink log;
    {
        Budget budget;
        EXPECT_EQ(Budget::current(), &budget);
        for (uint32_t i = 0; i < Budget::kMaxBlocks; ++i) ASSERT_TRUE(budget.takeBlock(1)) << i;
        budget.dataRead();
        for (uint32_t i = 0; i < Budget::kMaxBlocks; ++i) ASSERT_TRUE(budget.takeBlock(1)) << i;
        EXPECT_EQ(SurfaceDecoderMNG::allocate(1), nullptr);
        EXPECT_TRUE(budget.spent());
        budget.dataRead();  // once spent, the step stays over
        EXPECT_FALSE(budget.takeBlock(1));
    }
    EXPECT_EQ(Budget::current(), nullptr);
    {
        Budget budget;
        EXPECT_TRUE(budget.takeBlock(Budget::kMaxBytes));
        budget.dataRead();
        EXPECT_FALSE(budget.takeBlock(1));
    }
    {
        Budget budget;
        for (int row = 0; row < 16384; ++row) budget.drawRow(8192);
        EXPECT_FALSE(budget.spent());
        budget.drawRow(1);
        EXPECT_FALSE(budget.takeBlock(1));
    }
    const std::vector<std::string> texts = log->texts(TRACE_UI_ENGINE);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"MNG step stopped: more blocks than one frame may take",
                                        "MNG step stopped: more bytes than one frame may take",
                                        "MNG step stopped: more canvas rows than one frame may take"}));
}

TEST_F(SurfaceControllerMNGTest, AHandlesBlocksAreHeldWithinTheirBytesAndFreedWithThem) {
    using Blocks = SurfaceDecoderMNG::Blocks;
    constexpr size_t kBlock = SurfaceDecoderMNG::kMaxBlock;
    quorvex::test::ScopedRecordingSink log;
    Blocks blocks;
    {
        Blocks::Use use(blocks);
        void* first = SurfaceDecoderMNG::allocate(kBlock);
        void* second = SurfaceDecoderMNG::allocate(kBlock);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(blocks.heldBytes(), Blocks::kMaxHeldBytes);
        EXPECT_EQ(SurfaceDecoderMNG::allocate(1), nullptr);
        SurfaceDecoderMNG::release(first, kBlock);
        EXPECT_EQ(blocks.heldBytes(), kBlock);
        // Left held, as libmng leaves some: freed with the Blocks.
        ASSERT_NE(SurfaceDecoderMNG::allocate(16), nullptr);
    }
    EXPECT_EQ(blocks.heldBytes(), kBlock + 16);
    EXPECT_NE(log->joined(TRACE_UI_ENGINE).find("MNG block of 1 bytes refused: libmng holds"),
              std::string::npos);
}

TEST_F(SurfaceControllerMNGTest, BlocksLibmngLeavesBehindGoWithTheAnimation) {
    {
        const std::shared_ptr<Surface> surface = decode("mng_basi_pixels");
        ASSERT_TRUE(surface);
        const auto controller = controllerOf(surface);
        controller->start();
        for (int tick = 0; tick < 20; ++tick) controller->timer()->timerFired();
        controller->stop();
    }
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

TEST_F(SurfaceControllerMNGTest, BrokenDataIsRefusedInBothModes) {
    const std::string three = ImageCorpus::read(ImageCorpus::get().entry("mng_three")["file"].string());
    // A repeated sequence whose picture has no end: libmng looped for up to
    // 2^31 rounds inside one step (found by the fuzzer).
    std::string open = three;
    const size_t end = open.find("IEND") - 4;
    open.erase(end, 12);
    // The same with a framing mode beyond the five there are.
    std::string framing = three;
    framing[framing.find("FRAM") + 4] = 9;
    // An embedded picture of height 0: libmng copied from a null buffer.
    std::string empty = three;
    const size_t header = empty.find("IHDR");
    empty.replace(header + 8, 4, std::string(4, '\0'));
    // Frames without any picture, repeated: libmng looped as well.
    std::string none = three.substr(0, three.find("IHDR") - 4) + three.substr(three.size() - 12);
    // A loop closed at another nesting level than it opened.
    std::string crossed = ImageCorpus::read(ImageCorpus::get().entry("mng_loop_three")["file"].string());
    crossed[crossed.find("ENDL") + 4] = 1;
    for (const std::string& bytes :
         {std::string(), three.substr(0, 7), std::string("\x89PNG\r\n\x1a\n", 8), three.substr(0, 8),
          three.substr(0, 20), open, framing, empty, none, crossed}) {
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
