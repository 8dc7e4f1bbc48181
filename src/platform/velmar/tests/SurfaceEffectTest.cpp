// Surface effects: building them from parameter maps, their listeners and
// bounds, the blur's running-sum pass against values worked out by hand,
// and blur, tint and blit on real surfaces of Mesa's GL, checked on the X
// server and through the pixel lock's read-back.
#include "SurfaceEffect.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "GraphicsEngine.h"
#include "OpenGLContext.h"
#include "Surface.h"
#include "SurfaceCache.h"
#include "Widget.h"
#include "XScreenReader.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

base::Variant params(std::initializer_list<std::pair<const char*, base::Variant>> entries) {
    base::Variant map;
    map.map();
    for (const auto& entry : entries) map[entry.first] = entry.second;
    return map;
}

class CountingEffectListener : public SurfaceEffect::Listener {
public:
    void effectChanged() override { ++changes; }
    int changes = 0;
};

TEST(SurfaceEffectTest, CreatedWithDefaultsAndDescribed) {
    auto blur = std::dynamic_pointer_cast<SurfaceEffectBlur>(SurfaceEffect::create(0, params({})));
    ASSERT_TRUE(blur);
    EXPECT_EQ(2, blur->radius());
    EXPECT_EQ("Effect:0", blur->describe());
    auto tint = std::dynamic_pointer_cast<SurfaceEffectTint>(SurfaceEffect::create(1, base::Variant()));
    ASSERT_TRUE(tint);
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 255}),
              (std::array<int, 4>{tint->red(), tint->green(), tint->blue(), tint->alpha()}));
    EXPECT_EQ("Effect:1", tint->describe());
    auto blit = std::dynamic_pointer_cast<SurfaceEffectBlit>(SurfaceEffect::create(2, params({})));
    ASSERT_TRUE(blit);
    EXPECT_EQ((Rect{0, 0, -1, -1}), blit->rect());
    EXPECT_EQ(nullptr, SurfaceEffect::create(3, params({})));
    EXPECT_EQ(nullptr, SurfaceEffect::create(-1, params({})));
}

TEST(SurfaceEffectTest, ParametersKeepWhatDoesNotConvert) {
    struct Case {
        const char* what;
        base::Variant value;
        int red;
    };
    const Case cases[] = {
        {"low 8 bits", base::Variant(int64_t(300)), 44},
        {"a numeric string", base::Variant("12"), 12},
        {"a word", base::Variant("red"), 12},
        {"null", base::Variant(), 12},
        {"a negative number", base::Variant(int64_t(-1)), 255},
    };
    auto tint = std::dynamic_pointer_cast<SurfaceEffectTint>(SurfaceEffect::create(1, params({})));
    for (const Case& c : cases) {
        tint->setParams(params({{"r", c.value}}));
        EXPECT_EQ(c.red, tint->red()) << c.what;
    }
    tint->setParams(params({{"g", base::Variant(int64_t(7))},
                            {"b", base::Variant(int64_t(8))},
                            {"a", base::Variant(int64_t(9))}}));
    EXPECT_EQ((std::array<int, 4>{255, 7, 8, 9}),
              (std::array<int, 4>{tint->red(), tint->green(), tint->blue(), tint->alpha()}));

    auto blit = std::dynamic_pointer_cast<SurfaceEffectBlit>(
        SurfaceEffect::create(2, params({{"x", base::Variant(int64_t(10))},
                                         {"y", base::Variant("20")},
                                         {"width", base::Variant(int64_t(0x100000032))},  // low 32 bits: 50
                                         {"height", base::Variant("tall")}})));
    EXPECT_EQ((Rect{10, 20, 50, -1}), blit->rect());
}

TEST(SurfaceEffectTest, BlurRadiusAndListeners) {
    auto effect = SurfaceEffect::create(0, params({}));
    auto blur = std::static_pointer_cast<SurfaceEffectBlur>(effect);
    auto listener = std::make_shared<CountingEffectListener>();
    blur->addListener(listener);

    blur->setParams(params({}));  // no radius: told once, radius kept
    EXPECT_EQ(1, listener->changes);
    EXPECT_EQ(2, blur->radius());
    blur->setParams(params({{"radius", base::Variant(int64_t(5))}}));  // changed: told twice
    EXPECT_EQ(3, listener->changes);
    EXPECT_EQ(5, blur->radius());
    blur->setParams(params({{"radius", base::Variant(int64_t(5))}}));  // the same: once
    EXPECT_EQ(4, listener->changes);

    EXPECT_TRUE(blur->setAnimatedValue(0, 3.7f));
    EXPECT_EQ(3, blur->radius());
    EXPECT_EQ(5, listener->changes);
    EXPECT_FALSE(blur->setAnimatedValue(1, 3));
    EXPECT_EQ(3, blur->radius());
    EXPECT_EQ(5, listener->changes);
    EXPECT_EQ(3.0f, blur->getAnimatedValue(0));
    EXPECT_TRUE(std::isnan(blur->getAnimatedValue(1)));
    EXPECT_TRUE(blur->isIntegralProperty(0));
    EXPECT_EQ("radius", blur->propertyName(0));
    EXPECT_EQ(0, blur->propertyFromName("radius"));

    // A listener added twice is told twice; a gone one is dropped by the
    // next notification, and removal skips it.
    blur->addListener(listener);
    {
        auto gone = std::make_shared<CountingEffectListener>();
        blur->addListener(gone);
    }
    blur->addListener(listener);
    EXPECT_EQ(4u, blur->listenerCount());
    blur->removeListener(listener);
    EXPECT_EQ(3u, blur->listenerCount());
    blur->notifyChanged();
    EXPECT_EQ(7, listener->changes);
    EXPECT_EQ(2u, blur->listenerCount());

    // A listener may drop the effect's last owner from inside the call.
    class Dropping : public SurfaceEffect::Listener {
    public:
        void effectChanged() override { owner.reset(); }
        std::shared_ptr<SurfaceEffect> owner;
    };
    auto dropping = std::make_shared<Dropping>();
    dropping->owner = effect;
    effect->addListener(dropping);
    blur.reset();
    effect.reset();
    dropping->owner->notifyChanged();
    EXPECT_EQ(nullptr, dropping->owner);
}

TEST(SurfaceEffectTest, Bounds) {
    const Rect content{10, 10, 100, 50};
    struct Case {
        const char* what;
        std::shared_ptr<SurfaceEffect> effect;
        Rect in, out;
    };
    const Case cases[] = {
        {"blur 4", SurfaceEffect::create(0, params({{"radius", base::Variant(int64_t(4))}})), content,
         Rect{6, 6, 104, 54}},
        {"blur of a negative radius",
         SurfaceEffect::create(0, params({{"radius", base::Variant(int64_t(-3))}})), content, content},
        {"tint", SurfaceEffect::create(1, params({})), content, content},
        {"blit: union",
         SurfaceEffect::create(2, params({{"x", base::Variant(int64_t(0))},
                                          {"y", base::Variant(int64_t(40))},
                                          {"width", base::Variant(int64_t(20))},
                                          {"height", base::Variant(int64_t(40))}})),
         content, Rect{0, 10, 110, 70}},
        {"blit of an empty rect", SurfaceEffect::create(2, params({{"x", base::Variant(int64_t(5))}})),
         content, content},
        {"blit on empty content",
         SurfaceEffect::create(
             2, params({{"width", base::Variant(int64_t(7))}, {"height", base::Variant(int64_t(8))}})),
         Rect{3, 3, 0, 0}, Rect{0, 0, 7, 8}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, c.effect->effectRect(c.in)) << c.what;
}

TEST(SurfaceEffectTest, BoxPassAlongOneLine) {
    // Values worked from the pass: pixel 0 averages pixels 0..r over r + 1,
    // every later one its window over 2r + 1, the parts beyond the ends
    // counting as nothing.
    struct Case {
        const char* what;
        std::vector<int32_t> in;
        int32_t radius;
        std::vector<int32_t> out;
    };
    const Case cases[] = {
        {"a spike", {0, 0, 0, 90, 0, 0, 0}, 1, {0, 0, 30, 30, 30, 0, 0}},
        {"flat, fainter at the far end", {90, 90, 90, 90}, 1, {90, 90, 90, 60}},
        {"radius 0 keeps the line", {1, 50, 255, 7}, 0, {1, 50, 255, 7}},
        {"radius 2", {255, 0, 0, 0, 0, 255}, 2, {85, 51, 51, 51, 51, 51}},
        {"a radius beyond the line", {30, 60, 90}, 10, {180 / 11, 180 / 21, 180 / 21}},
        {"one pixel", {200}, 3, {200 / 4}},
        {"a negative radius counts as 0", {9, 8, 7}, -4, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t n = static_cast<int32_t>(c.in.size());
        std::vector<int32_t> channels, scratch(size_t(n) * 4);
        for (int32_t v : c.in)
            for (int k = 0; k < 4; ++k) channels.push_back(v);
        SurfaceEffectBlur::boxLine(channels.data(), n, c.radius, scratch.data());
        std::vector<int32_t> out;
        for (int32_t i = 0; i < n; ++i) out.push_back(channels[size_t(i) * 4]);
        EXPECT_EQ(c.out, out);
    }
}

// Effects on GL surfaces. Each surface is drawn by the GPU first, so the
// effect reads its pixels back through the lock; results are shown on the
// window 10 times enlarged and read from the X server.
class SurfaceEffectPixelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = std::make_shared<OpenGLContext>(1280, 720);
        ASSERT_TRUE(reader.connected());
    }
    std::shared_ptr<Surface> drawn(int32_t w, int32_t h, const std::function<void(GraphicsEngine&)>& draw) {
        auto surface = std::make_shared<Surface>(w, h);
        GraphicsEngine pass(context, surface);
        pass.setBlend(false);
        draw(pass);
        return surface;
    }
    void show(const std::shared_ptr<Surface>& surface) {
        GraphicsEngine screen(context, Rect{0, 0, 1280, 720});
        screen.setBlend(false);
        screen.fill(Rect{0, 0, 1280, 720}, Color{0, 0, 0, 255});
        screen.setSmooth(false);
        screen.blit(surface, Rect{0, 0, surface->getWidth(), surface->getHeight()},
                    Rect{0, 0, surface->getWidth() * 10, surface->getHeight() * 10});
        screen.flip();
    }
    // The surface's pixel at (x, y) on the window.
    void expectShown(int x, int y, int r, int g, int b, const char* what) {
        const quorvex::test::XScreenReader::Pixel p = reader.pixelWhenNear(x * 10 + 5, y * 10 + 5, r, g, b, 0);
        EXPECT_EQ(r, p.r) << what << " at " << x << "," << y;
        EXPECT_EQ(g, p.g) << what << " at " << x << "," << y;
        EXPECT_EQ(b, p.b) << what << " at " << x << "," << y;
    }
    // One pass on the surface with a new effect of the type.
    void applyEffect(const std::shared_ptr<Surface>& surface, int32_t type, const base::Variant& parameters) {
        GraphicsEngine pass(context, surface);
        SurfaceEffect::create(type, parameters)->apply(pass);
    }
    std::array<int, 4> readBack(const std::shared_ptr<Surface>& surface, int x, int y) {
        Surface::PixelLock lock(surface, Surface::PixelLock::Read);
        const uint8_t* p = lock.data + y * lock.bytesPerLine + x * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    std::shared_ptr<OpenGLContext> context;
    quorvex::test::XScreenReader reader;
};

TEST_F(SurfaceEffectPixelsTest, BlurOfAWhiteStripe) {
    // 8 x 8 black with a white stripe in columns 3 and 4, blurred with
    // radius 1. Along a row: 0 0 85 170 170 85 0 0 (pixel 0 over 2, the
    // rest over 3). Down a column every value stays, but for the last row
    // (two pixels of the window over 3): 0 0 56 113 113 56 0 0.
    auto surface = drawn(8, 8, [](GraphicsEngine& pass) {
        pass.fill(Rect{0, 0, 8, 8}, Color{0, 0, 0, 255});
        pass.fill(Rect{3, 0, 2, 8}, Color{255, 255, 255, 255});
    });
    applyEffect(surface, 0, params({{"radius", base::Variant(int64_t(1))}}));
    show(surface);
    const int top[8] = {0, 0, 85, 170, 170, 85, 0, 0};
    const int bottom[8] = {0, 0, 56, 113, 113, 56, 0, 0};
    for (int x = 0; x < 8; ++x) {
        expectShown(x, 0, top[x], top[x], top[x], "top row");
        expectShown(x, 3, top[x], top[x], top[x], "middle row");
        expectShown(x, 7, bottom[x], bottom[x], bottom[x], "last row");
    }
    // Alpha goes the same way: full inside, 170 in the last column and row,
    // 113 in the corner.
    EXPECT_EQ(255, readBack(surface, 2, 2)[3]);
    EXPECT_EQ(170, readBack(surface, 7, 2)[3]);
    EXPECT_EQ(170, readBack(surface, 2, 7)[3]);
    EXPECT_EQ(113, readBack(surface, 7, 7)[3]);
}

TEST_F(SurfaceEffectPixelsTest, TintOfOpaqueTransparentAndHalfPixels) {
    // Left half opaque (200, 100, 0); right half cleared to transparent.
    auto surface = drawn(4, 2, [](GraphicsEngine& pass) {
        pass.fill(Rect{0, 0, 2, 2}, Color{200, 100, 0, 255});
        pass.fill(Rect{2, 0, 2, 2}, Color{0, 0, 0, 0});
    });
    applyEffect(surface, 1, params({{"r", base::Variant(int64_t(255))}}));
    // Grey (200 + 100 + 0) / 3 = 100, mixed half and half with (255, 0, 0).
    EXPECT_EQ((std::array<int, 4>{177, 50, 50, 255}), readBack(surface, 0, 0));
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), readBack(surface, 3, 1));
    show(surface);
    expectShown(1, 1, 177, 50, 50, "tinted");
    expectShown(3, 0, 0, 0, 0, "transparent");

    // A half-transparent premultiplied pixel (100, 50, 0, 128): divided out
    // to (199, 99, 0), grey 99, tinted to (177, 49, 49), multiplied back and
    // truncated to (88, 24, 24).
    auto half = std::make_shared<Surface>(1, 1);
    const uint8_t pixel[4] = {100, 50, 0, 128};
    std::memcpy(half->writablePixels(), pixel, 4);
    applyEffect(half, 1, params({{"r", base::Variant(int64_t(255))}}));
    EXPECT_EQ((std::array<int, 4>{88, 24, 24, 128}), readBack(half, 0, 0));
}

TEST_F(SurfaceEffectPixelsTest, BlitShrinksTheContentAndClearsAround) {
    // The copy comes from a real image surface cache.
    SurfaceCache cache(0, SurfaceCache::Images);
    cache.setRootSource([] { return std::shared_ptr<Widget>(); });
    SurfaceEffectBlit::setSurfaceSource(
        [&](int32_t w, int32_t h, uint32_t flags) { return cache.createSurface(w, h, flags); });
    auto red = [](GraphicsEngine& pass) { pass.fill(Rect{0, 0, 100, 100}, Color{255, 0, 0, 255}); };

    // Covering the target: nothing asked for, nothing changed.
    auto whole = drawn(100, 100, red);
    applyEffect(whole, 2, params({}));
    EXPECT_EQ(cache.count(), 0u);
    EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), readBack(whole, 50, 50));

    // (10, 10, 50, 50) on 100 x 100: the red content shrinks into the
    // square, transparent elsewhere.
    auto target = drawn(100, 100, red);
    applyEffect(target, 2,
                params({{"x", base::Variant(int64_t(10))},
                        {"y", base::Variant(int64_t(10))},
                        {"width", base::Variant(int64_t(50))},
                        {"height", base::Variant(int64_t(50))}}));
    // One copy of the target's size, with alpha, free to be handed out again.
    const auto copies = cache.list("", nullptr, -1);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(copies[0]->getWidth(), 100);
    EXPECT_EQ(copies[0]->getHeight(), 100);
    EXPECT_EQ(copies[0]->flags() & (Surface::HasAlpha | Surface::Reusable),
              Surface::HasAlpha | Surface::Reusable);
    const struct {
        int x, y;
        std::array<int, 4> rgba;
    } probes[] = {{12, 12, {255, 0, 0, 255}}, {57, 57, {255, 0, 0, 255}}, {35, 12, {255, 0, 0, 255}},
                  {5, 5, {0, 0, 0, 0}},       {65, 30, {0, 0, 0, 0}},     {30, 65, {0, 0, 0, 0}},
                  {99, 99, {0, 0, 0, 0}}};
    for (const auto& p : probes) EXPECT_EQ(p.rgba, readBack(target, p.x, p.y)) << p.x << "," << p.y;

    // No copy to be had: the content stays rather than being cleared.
    SurfaceEffectBlit::setSurfaceSource(
        [](int32_t, int32_t, uint32_t) { return std::shared_ptr<Surface>(); });
    auto kept = drawn(100, 100, red);
    applyEffect(kept, 2, params({{"x", base::Variant(int64_t(10))}}));
    EXPECT_EQ((std::array<int, 4>{255, 0, 0, 255}), readBack(kept, 5, 5));
    SurfaceEffectBlit::setSurfaceSource(nullptr);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
