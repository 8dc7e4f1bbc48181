#include "Style.h"

#include <gtest/gtest.h>

#include <functional>

#include "Font.h"
#include "FontTestSupport.h"
#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using namespace fonttest;

class StyleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadFontFixture(); }
    void TearDown() override { releaseTextEngine(); }
};

TEST_F(StyleTest, NewStylesHaveTheDefaults) {
    const Style style;
    EXPECT_EQ(style.weight, 1);
    EXPECT_EQ(style.variant, 0);
    EXPECT_EQ(style.size, 30u);
    EXPECT_EQ(style.family, "Arial_for_Quorvex");
    EXPECT_EQ(style.color, (Color{0, 0, 0, 255}));
    EXPECT_EQ(style.backgroundColor, (Color{0, 0, 0, 0}));
    EXPECT_EQ(style.lineHeight, INT32_MAX);
    EXPECT_EQ(style.maxLines, 0);
    EXPECT_EQ(style.truncation.ellipsis, "...");
    EXPECT_EQ(style.truncation.position, 0);
    EXPECT_EQ(style.align, 2);
    EXPECT_TRUE(style.typography.kerning);
    EXPECT_EQ(style.cursor.interval, 500);
    EXPECT_EQ(style.cursor.style, 1);
    EXPECT_EQ(style.cursor.width, 1);
    EXPECT_FALSE(style.cursor.visible);
    EXPECT_EQ(style.edgeEffect.type, 0);
    EXPECT_EQ(style.locale, "en_US");
    EXPECT_FALSE(style.wraps());
    EXPECT_FALSE(style.hasFont());
}

TEST_F(StyleTest, FontSettersDropTheFontOnlyOnARealChange) {
    using Setter = std::function<void(Style&)>;
    const struct {
        const char* name;
        Setter same;
        Setter other;
    } cases[] = {
        {"family", [](Style& s) { s.setFamily("Arial_for_Quorvex"); },
         [](Style& s) { s.setFamily("Korean"); }},
        {"size", [](Style& s) { s.setSize(30); }, [](Style& s) { s.setSize(31); }},
        {"weight", [](Style& s) { s.setWeight(1); }, [](Style& s) { s.setWeight(0); }},
        {"variant", [](Style& s) { s.setVariant(0); }, [](Style& s) { s.setVariant(1); }},
        {"locale", [](Style& s) { s.setLocale("en_US"); }, [](Style& s) { s.setLocale("ko_KR"); }},
        {"lineHeight", [](Style& s) { s.setLineHeight(-4); }, [](Style& s) { s.setLineHeight(40); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto style = std::make_shared<Style>();
        Font* first = style->getFont();
        ASSERT_TRUE(first);
        style->styleKey = "key";
        c.same(*style);
        EXPECT_EQ(style->getFont(), first);
        EXPECT_EQ(style->styleKey, "key");
        c.other(*style);
        EXPECT_FALSE(style->hasFont());
        EXPECT_EQ(style->styleKey, "");
        // The next getFont asks the manager for the new fields.
        Font* second = style->getFont();
        ASSERT_TRUE(second);
        EXPECT_EQ(second->size, style->size);
    }
    // Below 1 means "not set", and another value below 1 changes nothing.
    Style style;
    style.setLineHeight(0);
    EXPECT_EQ(style.lineHeight, INT32_MAX);
    style.getFont();
    style.setLineHeight(-7);
    EXPECT_TRUE(style.hasFont());
}

TEST_F(StyleTest, SizesAreClampedToWhatFreetypeCanRender) {
    quorvex::test::ScopedRecordingSink log;
    const struct {
        int64_t asked;
        uint32_t kept;
    } cases[] = {
        {0, 1}, {-5, 1}, {1, 1}, {1024, 1024}, {1025, 1024}, {100000, 1024}, {int64_t(1) << 40, 1024}};
    for (const auto& c : cases) {
        EXPECT_EQ(Style::clampSize(c.asked), c.kept) << c.asked;
        if (c.asked >= 0 && c.asked <= UINT32_MAX) {
            Style style;
            style.setSize(uint32_t(c.asked));
            EXPECT_EQ(style.size, c.kept) << c.asked;
        }
    }
    EXPECT_NE(log->joined(TRACE_VELMAR_TEXT).find("Font size 100000 above 1024 pixels, using 1024"),
              std::string::npos);
    auto huge = std::make_shared<Style>();
    huge->setSize(50000);
    EXPECT_EQ(huge->getFont()->size, 1024u);
}

TEST_F(StyleTest, CompareTellsLayoutFromRepaint) {
    using Change = std::function<void(Style&)>;
    const struct {
        const char* name;
        Change change;
        int result;
    } cases[] = {
        {"nothing", [](Style&) {}, 0},
        {"color",
         [](Style& s) {
             s.color = Color{1, 0, 0, 255};
         },
         2},
        {"background", [](Style& s) { s.backgroundColor.a = 9; }, 2},
        {"shadow color", [](Style& s) { s.shadow.color.g = 3; }, 2},
        {"cursor interval", [](Style& s) { s.cursor.interval = 400; }, 2},
        {"cursor visible", [](Style& s) { s.cursor.visible = true; }, 2},
        {"edge color2", [](Style& s) { s.edgeEffect.color2.b = 7; }, 2},
        {"kerning", [](Style& s) { s.typography.kerning = false; }, 3},
        {"tracking", [](Style& s) { s.typography.tracking = 0.5; }, 3},
        {"shadow offset", [](Style& s) { s.shadow.offsetY = 2; }, 3},
        {"edge width", [](Style& s) { s.edgeEffect.width = 1; }, 3},
        {"ellipsis", [](Style& s) { s.truncation.ellipsis = "~"; }, 3},
        {"locale", [](Style& s) { s.setLocale("ko_KR"); }, 3},
        {"family", [](Style& s) { s.setFamily("Korean"); }, 3},
        {"wrap", [](Style& s) { s.wrap = true; }, 3},
        {"scriptOffset", [](Style& s) { s.scriptOffset = -3; }, 3},
        {"align", [](Style& s) { s.align = 0x48; }, 3},
    };
    auto base = std::make_shared<Style>();
    EXPECT_EQ(base->compare(nullptr), 3);
    for (const auto& c : cases) {
        auto changed = std::make_shared<Style>(*base);
        c.change(*changed);
        EXPECT_EQ(changed->compare(base), c.result) << c.name;
        EXPECT_EQ(base->compare(changed), c.result) << c.name;
        // The text key tells every change apart.
        EXPECT_EQ(changed->textKey() == base->textKey(), c.result == 0) << c.name;
    }
}

TEST_F(StyleTest, CopiesShareTheFontUntilOneChanges) {
    auto original = std::make_shared<Style>();
    Font* font = original->getFont();
    auto copy = std::make_shared<Style>(*original);
    EXPECT_EQ(copy->getFont(), font);
    EXPECT_EQ(copy->shared_from_this(), copy) << "the copy has its own owner";
    copy->setSize(12);
    EXPECT_NE(copy->getFont(), font);
    EXPECT_EQ(original->getFont(), font);
}

TEST_F(StyleTest, DefaultStyleIsOneSharedObject) {
    std::shared_ptr<Style> first = Style::defaultStyle();
    EXPECT_EQ(Style::defaultStyle(), first);
    Style::clearDefaultStyle();
    std::shared_ptr<Style> second = Style::defaultStyle();
    EXPECT_NE(second, first);
    EXPECT_EQ(second->size, 30u);
    EXPECT_EQ(second->compare(first), 0);
}

TEST_F(StyleTest, CacheKeyIsTheWidgetKeyOrTheFieldsWithoutAmbiguity) {
    Style a;
    Style b;
    a.setFamily("x:1");
    b.setFamily("x");
    b.setLocale("1:en_US");
    EXPECT_NE(a.cacheKey(), b.cacheKey());
    a.styleKey = "widget key";
    EXPECT_EQ(a.cacheKey(), "widget key");
    a.wrap = true;
    const TextStyle& narrow = a;
    EXPECT_TRUE(narrow.wraps());
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
