// The drawing layer on a real X server with Mesa's GL: the window, and
// pixels as a viewer sees them (read back from the server, not from GL).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "PlatformKaltrix.h"
#include "Surface.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using test::XScreenReader;

void expectPixel(XScreenReader& screen, int x, int y, int r, int g, int b, int tolerance, const char* what) {
    const XScreenReader::Pixel p = screen.pixelWhenNear(x, y, r, g, b, tolerance);
    EXPECT_NEAR(r, p.r, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(g, p.g, tolerance) << what << " at " << x << "," << y;
    EXPECT_NEAR(b, p.b, tolerance) << what << " at " << x << "," << y;
}

// A 100x100 surface: top half green, bottom half blue, premultiplied RGBA.
std::shared_ptr<Surface> halves() {
    auto surface = std::make_shared<Surface>(100, 100);
    uint8_t* pixels = surface->writablePixels();
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            uint8_t* p = pixels + (y * 100 + x) * 4;
            p[0] = 0;
            p[1] = y < 50 ? 255 : 0;
            p[2] = y < 50 ? 0 : 255;
            p[3] = 255;
        }
    return surface;
}

TEST(DrawingTest, WindowFillsBlendsAndSourceRectangles) {
    auto context = std::make_shared<OpenGLContext>(1280, 720);
    XScreenReader screen;
    ASSERT_TRUE(screen.connected());
    const XScreenReader::Window window = screen.findWindow("Quorvex");
    ASSERT_NE(0u, window.id);
    EXPECT_TRUE(window.mapped);
    EXPECT_EQ(1280, window.width);
    EXPECT_EQ(720, window.height);
    EXPECT_EQ(1280u, context->width());
    EXPECT_GT(OpenGLContext::maxTextureSize.load(), 0);
    EXPECT_FALSE(context->getGLVersion().empty());

    auto image = halves();
    auto flipped = halves();
    flipped->flipRows();  // the same picture, rows bottom first
    {
        GraphicsEngine engine(context, Rect{0, 0, 1280, 720});
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 0, 0, 255});
        engine.fill(Rect{0, 0, 100, 100}, Color{255, 0, 0, 255});
        engine.fill(Rect{100, 0, 100, 100}, Color{0, 0, 255, 255});
        engine.fill(Rect{200, 0, 100, 100}, Color{0, 0, 255, 255});
        engine.setBlend(true);
        engine.fill(Rect{200, 0, 100, 100},
                    Color{255, 0, 0, 128});  // premultiplied to (128,0,0,128), over blue
        engine.setSmooth(false);
        engine.blit(image, Rect{0, 50, 100, 50}, Rect{300, 0, 100, 100});
        engine.blit(flipped, Rect{0, 50, 100, 50}, Rect{400, 0, 100, 100});
        engine.blit(image, Rect{0, 0, 100, 100}, Rect{500, 0, 100, 100});
        engine.flip();
    }
    expectPixel(screen, 50, 50, 255, 0, 0, 0, "red fill");
    expectPixel(screen, 150, 50, 0, 0, 255, 0, "blue fill");
    expectPixel(screen, 250, 50, 128, 0, 127, 1, "half red over blue");
    for (int y : {2, 50, 97}) {
        expectPixel(screen, 350, y, 0, 0, 255, 0, "bottom half, image order");
        expectPixel(screen, 450, y, 0, 0, 255, 0, "bottom half, framebuffer order");
    }
    expectPixel(screen, 550, 10, 0, 255, 0, 0, "whole image, top");
    expectPixel(screen, 550, 90, 0, 0, 255, 0, "whole image, bottom");
}

TEST(DrawingTest, LogicalSizeScalesOntoTheSurfaceWithRowsFromTheBottom) {
    auto context = std::make_shared<OpenGLContext>(1920, 1080);
    XScreenReader screen;
    {
        GraphicsEngine engine(context, Rect{0, 0, 1280, 720});
        const Rect scissor = engine.targetPixels(Rect{10, 20, 100, 50});
        EXPECT_EQ((Rect{15, 975, 150, 75}), scissor);
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 0, 0, 255});
        engine.setClip(Rect{10, 20, 100, 50});
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ((Rect{15, 975, 150, 75}), (Rect{box[0], box[1], box[2], box[3]}));
        engine.fill(Rect{0, 0, 1280, 720}, Color{255, 255, 255, 255});
        engine.setClip(std::nullopt);
        engine.flip();
    }
    // Display pixels: x 15..164, y 30..104 (the top-left origin of X).
    expectPixel(screen, 15, 30, 255, 255, 255, 0, "inside, top left");
    expectPixel(screen, 164, 104, 255, 255, 255, 0, "inside, bottom right");
    expectPixel(screen, 14, 30, 0, 0, 0, 0, "left of the clip");
    expectPixel(screen, 15, 29, 0, 0, 0, 0, "above the clip");
    expectPixel(screen, 165, 104, 0, 0, 0, 0, "right of the clip");
    expectPixel(screen, 164, 105, 0, 0, 0, 0, "below the clip");
}

TEST(DrawingTest, ClipStackIntersectsAndClearsReplacePixels) {
    auto context = std::make_shared<OpenGLContext>(1280, 720);
    const struct {
        Rect top;
        Rect pushed;
        Rect expected;
    } cases[] = {
        {{10, 0, 10, 10}, {0, 0, 10, 10}, {10, 0, 0, 10}},
        {{11, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 0, 0}},
        {{0, 0, 100, 100}, {50, 60, 100, 100}, {50, 60, 50, 40}},
        {{0, 0, 0, 100}, {0, 0, 10, 10}, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        context->pushClip(true, c.top);
        context->pushIntersectedClip(c.pushed);
        GLint box[4];
        glGetIntegerv(GL_SCISSOR_BOX, box);
        EXPECT_EQ(c.expected, (Rect{box[0], box[1], box[2], box[3]}));
        EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
        context->popClip();
        EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));  // the unclipped top beneath
        context->popClip();
    }
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    XScreenReader screen;
    {
        GraphicsEngine engine(context, Rect{0, 0, 1280, 720});
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 255, 0, 255});
        engine.clear(Rect{0, 0, 50, 50});
        engine.clear(Rect{2000, 2000, 10, 10});  // outside the clip: clears nothing
        engine.flip();
    }
    expectPixel(screen, 10, 10, 0, 0, 0, 0, "cleared");
    expectPixel(screen, 60, 10, 0, 255, 0, 0, "kept");
}

TEST(DrawingTest, SurfacesMakeNoGlCallUntilBoundAndRespectTheTextureLimit) {
    auto context = std::make_shared<OpenGLContext>(1280, 720);
    const int max = OpenGLContext::maxTextureSize.load();
    std::shared_ptr<Surface> fits;
    std::shared_ptr<Surface> tooWide;
    // Made on a thread without the context, as image decoders make them.
    std::thread decoder([&] {
        EXPECT_FALSE(context->isCurrent());
        fits = std::make_shared<Surface>(max, 1);
        tooWide = std::make_shared<Surface>(max + 1, 1);
    });
    decoder.join();
    EXPECT_TRUE(fits->isValid());
    EXPECT_FALSE(tooWide->isValid());
    EXPECT_EQ(0u, tooWide->bind(context));
    auto small = std::make_shared<Surface>(4, 4);
    const GLuint texture = small->bind(context);
    EXPECT_NE(0u, texture);
    EXPECT_TRUE(glIsTexture(texture));

    // Released on another thread: the texture lives until the next flip.
    std::thread releaser([&] { small.reset(); });
    releaser.join();
    EXPECT_TRUE(glIsTexture(texture));
    context->flip();
    EXPECT_FALSE(glIsTexture(texture));
}

TEST(DrawingTest, DrawingIntoASurfaceThenOntoTheScreen) {
    auto context = std::make_shared<OpenGLContext>(1280, 720);
    XScreenReader screen;
    const Color red{255, 0, 0, 255};
    const Color blue{0, 0, 255, 255};

    // A pass that draws nothing makes no framebuffer and no texture.
    auto untouched = std::make_shared<Surface>(16, 16);
    { GraphicsEngine engine(context, untouched); }
    EXPECT_EQ(0u, untouched->texture());

    // Red above blue, a corner cleared by a clear that only the end of the
    // pass carries out.
    auto painted = [&] {
        auto target = std::make_shared<Surface>(100, 100);
        GraphicsEngine engine(context, target);
        EXPECT_FALSE(engine.isScreen());
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 100, 50}, red);
        engine.fill(Rect{0, 50, 100, 50}, blue);
        engine.clear(Rect{0, 0, 10, 10});
        return target;
    };
    GLint bound = -1;
    auto readBack = painted();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);  // the window's framebuffer again
    EXPECT_TRUE(readBack->flipped());
    EXPECT_FALSE(readBack->hasPixels());  // the texture is the only copy
    {
        Surface::PixelLock lock(readBack, Surface::PixelLock::Read);
        ASSERT_NE(nullptr, lock.data);
        const struct {
            int x, y;
            uint8_t r, g, b, a;
        } expected[] = {{5, 5, 0, 0, 0, 0},
                        {50, 5, 255, 0, 0, 255},
                        {50, 45, 255, 0, 0, 255},
                        {50, 55, 0, 0, 255, 255},
                        {50, 99, 0, 0, 255, 255}};
        for (const auto& e : expected) {
            const uint8_t* p = lock.data + e.y * lock.bytesPerLine + e.x * 4;
            EXPECT_EQ(e.r, p[0]) << e.x << "," << e.y;
            EXPECT_EQ(e.g, p[1]) << e.x << "," << e.y;
            EXPECT_EQ(e.b, p[2]) << e.x << "," << e.y;
            EXPECT_EQ(e.a, p[3]) << e.x << "," << e.y;
        }
    }
    EXPECT_FALSE(readBack->flipped());  // image order for the CPU
    auto direct = painted();            // still in framebuffer order

    {
        GraphicsEngine engine(context, Rect{0, 0, 1280, 720});
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 255, 0, 255});
        engine.blit(readBack, Rect{0, 0, 100, 100}, Rect{600, 0, 100, 100});
        engine.blit(direct, Rect{0, 0, 100, 100}, Rect{700, 0, 100, 100});
        engine.blit(direct, Rect{0, 50, 100, 50}, Rect{800, 0, 100, 100});
        engine.flip();
    }
    for (int left : {600, 700}) {
        expectPixel(screen, left + 50, 20, 255, 0, 0, 0, "top half");
        expectPixel(screen, left + 50, 80, 0, 0, 255, 0, "bottom half");
        expectPixel(screen, left + 3, 3, 0, 0, 0, 0, "cleared corner");
    }
    expectPixel(screen, 850, 10, 0, 0, 255, 0, "source rectangle of a rendered surface");
    expectPixel(screen, 850, 90, 0, 0, 255, 0, "source rectangle of a rendered surface");
}

TEST(DrawingTest, FramebuffersForEachAttachmentMask) {
    auto context = std::make_shared<OpenGLContext>(64, 64);
    auto surface = std::make_shared<Surface>(32, 32);
    const GLuint texture = surface->bind(context);
    ASSERT_NE(0u, texture);
    const struct {
        unsigned mask;
        size_t renderbuffers;
    } cases[] = {{1, 0}, {6, 2}, {2, 1}, {4, 1}, {0, 0}};
    int complete = 0;
    for (const auto& c : cases) {
        std::shared_ptr<OpenGLContext::FBO> fbo = context->createFBO(32, 32, texture, c.mask);
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        if (!fbo) {
            EXPECT_EQ(0, bound) << "mask " << c.mask;  // an incomplete one leaves nothing bound
            continue;
        }
        ++complete;
        EXPECT_EQ(GLint(fbo->framebuffer), bound) << "mask " << c.mask;
        EXPECT_EQ(c.renderbuffers, fbo->renderbuffers.size()) << "mask " << c.mask;
        fbo->context = context;
        context->pushFBO(fbo->framebuffer);
        fbo.reset();
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(0, bound) << "mask " << c.mask;
    }
    EXPECT_GT(complete, 0);

    // Nested: releasing the inner one binds the outer one again.
    auto outer = Surface::createSurfaceFBO(context, surface);
    ASSERT_TRUE(outer);
    auto other = std::make_shared<Surface>(8, 8);
    auto inner = Surface::createSurfaceFBO(context, other);
    ASSERT_TRUE(inner);
    inner.reset();
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLint(outer->framebuffer), bound);
    outer.reset();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(0, bound);

    // An invalid surface gets neither texture nor framebuffer.
    auto tooWide = std::make_shared<Surface>(OpenGLContext::maxTextureSize.load() + 1, 1);
    EXPECT_FALSE(Surface::createSurfaceFBO(context, tooWide));
}

TEST(DrawingTest, BindUploadsOnceAndReturnsTheCopyToThePool) {
    auto context = std::make_shared<OpenGLContext>(64, 64);
    Surface::emptyPool();
    auto surface = std::make_shared<Surface>(10, 10);
    std::fill_n(surface->writablePixels(), 400, uint8_t(255));
    const GLuint texture = surface->bind(context);
    ASSERT_NE(0u, texture);
    EXPECT_FALSE(surface->hasPixels());
    EXPECT_EQ(400u, Surface::poolBytes());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(texture, surface->bind(context));  // nothing newer: not even bound
    GLint boundTexture = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);
    EXPECT_EQ(0, boundTexture);
}

// A decoder thread still holds its write lock when the GL thread draws the
// surface: the upload waits for the finished picture, and the copy goes back
// to the pool only once nobody writes it.
TEST(DrawingTest, BindWaitsForTheWriterOfTheCopy) {
    auto context = std::make_shared<OpenGLContext>(64, 64);
    auto surface = std::make_shared<Surface>(32, 32);
    const uint8_t finished[4] = {10, 20, 30, 255};
    std::promise<void> locked;
    std::thread writer([&] {
        Surface::PixelLock lock(surface, Surface::PixelLock::Write);
        std::fill_n(lock.data, surface->byteSize(), uint8_t(0));
        locked.set_value();
        for (uint32_t i = 0; i < surface->byteSize(); ++i) lock.data[i] = finished[i % 4];
    });
    const bool held = locked.get_future().wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    const GLuint texture = held ? surface->bind(context) : 0;
    writer.join();
    ASSERT_TRUE(held);
    ASSERT_NE(0u, texture);
    EXPECT_FALSE(surface->hasPixels());

    Surface::PixelLock lock(surface, Surface::PixelLock::Read);  // read back from the texture
    ASSERT_NE(nullptr, lock.data);
    int wrong = 0;
    for (uint32_t i = 0; i < surface->byteSize(); ++i) wrong += lock.data[i] != finished[i % 4];
    EXPECT_EQ(0, wrong);
}

TEST(DrawingTest, AResizedWindowIsDrawnWhole) {
    auto context = std::make_shared<OpenGLContext>(1280, 720);
    XScreenReader screen;
    context->resize(640, 360);
    EXPECT_EQ(640u, context->width());
    const XScreenReader::Window window = screen.findWindow("Quorvex");
    EXPECT_EQ(640, window.width);
    EXPECT_EQ(360, window.height);
    {
        GraphicsEngine engine(context, Rect{0, 0, 1280, 720});
        engine.setBlend(false);
        engine.fill(Rect{0, 0, 1280, 720}, Color{0, 0, 255, 255});
        engine.fill(Rect{1180, 620, 100, 100}, Color{255, 0, 0, 255});
        engine.flip();
    }
    expectPixel(screen, 10, 10, 0, 0, 255, 0, "scaled background");
    // One frame after the resize is enough: the screen may stay idle.
    expectPixel(screen, 635, 355, 255, 0, 0, 0, "bottom right corner, scaled by one half");
}

TEST(DrawingTest, TextureTransforms) {
    const struct {
        Rect source;
        bool flipped;
        float expected[4];
    } cases[] = {
        {{0, 0, 100, 100}, false, {0, 0, 1, 1}},
        {{0, 0, 100, 100}, true, {0, 0, 1, 1}},
        {{0, 50, 100, 50}, false, {0, 0.5f, 1, 0.5f}},
        {{0, 50, 100, 50}, true, {0, 0, 1, 0.5f}},
        {{25, 10, 50, 20}, true, {0.25f, 0.7f, 0.5f, 0.2f}},
    };
    for (const auto& c : cases) {
        float out[4];
        GraphicsEngine::textureTransform(c.source, 100, 100, c.flipped, out);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c.expected[i], out[i]) << i;
    }
}

TEST(DrawingTest, TheWindowOpensOnTheDisplayThatIsSet) {
    const char* set = std::getenv("DISPLAY");
    ASSERT_NE(nullptr, set);  // the test's own X server
    const std::string display = set;
    EXPECT_EQ(display, PlatformKaltrix::displayName());
    {
        OpenGLContext context(64, 64);
        const char* after = std::getenv("DISPLAY");
        ASSERT_NE(nullptr, after);
        EXPECT_EQ(display, after);  // read, never rewritten
        XScreenReader screen;       // a viewer of DISPLAY sees the window
        EXPECT_NE(0u, screen.findWindow("Quorvex").id);
    }
    // Without a display named, the TV's own (in a child: other threads may
    // read the environment).
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("DISPLAY");
        const bool unset = PlatformKaltrix::displayName() == ":0";
        setenv("DISPLAY", "", 1);
        const bool empty = PlatformKaltrix::displayName() == ":0";
        _exit(unset && empty ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DrawingTest, WithoutAnXServerTheWindowStepNamesItselfAndExits1) {
    // The child names a display no server serves (the parent's server stays up).
    const pid_t child = fork();
    if (child == 0) {
        setenv("XAUTHORITY", "/nonexistent", 1);
        setenv("DISPLAY", ":59999", 1);
        OpenGLContext context(64, 64);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
