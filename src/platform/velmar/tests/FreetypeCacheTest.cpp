#include "FreetypeCache.h"

#include <gtest/gtest.h>

#include "FontTestSupport.h"
#include "LRU.h"
#include "LogRecorder.h"
#include "TraceArea.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using namespace fonttest;

// Values that cost what they say.
struct OwnCost {
    int32_t operator()(int32_t value) const { return value; }
};

std::vector<std::string> keysOf(const base::LRU<std::string, int32_t, OwnCost>& lru) {
    return std::vector<std::string>(lru.ages().begin(), lru.ages().end());
}

TEST(LruTest, EvictsByAgeOfInsertionWithinTheBudget) {
    base::LRU<std::string, int32_t, OwnCost> lru(10);
    EXPECT_TRUE(lru.insert("a", 4));
    EXPECT_TRUE(lru.insert("b", 4));
    ASSERT_TRUE(lru.find("a"));  // a hit renews nothing
    EXPECT_TRUE(lru.insert("c", 4));
    EXPECT_EQ(keysOf(lru), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(lru.used(), 8);
    // Re-inserting a key drops its old entry first, and it becomes young.
    EXPECT_TRUE(lru.insert("b", 2));
    EXPECT_EQ(keysOf(lru), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(lru.used(), 6);
    // A value costlier than the maximum is refused and evicts nothing
    // beyond what trimming to a negative target would.
    EXPECT_FALSE(lru.insert("huge", 11));
    EXPECT_FALSE(lru.find("huge"));
    EXPECT_TRUE(lru.trim(2));
    EXPECT_EQ(keysOf(lru), (std::vector<std::string>{"b"}));
    EXPECT_FALSE(lru.trim(-1));
    EXPECT_TRUE(lru.trim(0));
    EXPECT_EQ(lru.count(), 0u);
    EXPECT_EQ(lru.used(), 0);

    base::LRU<std::string, int32_t, OwnCost> unlimited(-1);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(unlimited.insert(std::to_string(i), 1000));
    EXPECT_EQ(unlimited.count(), 100u);

    base::LRU<std::string, int32_t, OwnCost> none(0);
    EXPECT_FALSE(none.insert("a", 0 + 1));

    base::LRU<std::string, int32_t> counted(2);
    counted.insert("x", 500);
    counted.insert("y", 500);
    counted.insert("z", 500);
    EXPECT_EQ(counted.count(), 2u);
    EXPECT_FALSE(counted.find("x"));
    base::LRU<std::string, int32_t> zero(0);
    EXPECT_FALSE(zero.insert("x", 1));
}

TEST(FreetypeLoadFlagsTest, AttributeWordsGiveFreetypesLoadFlags) {
    const struct {
        uint32_t attributes;
        int32_t flags;
    } cases[] = {
        {0x0, 0x820A},    {0x100, 0x8208},   {0x200, 0x22A},    {0x300, 0x228},
        {0x800, 0x1820A}, {0x1100, 0x28208}, {0x2000, 0x3820A}, {0x4000, 0x4820A},
        {0x400, 0x820A},  {0x6000, 0x7820A}, {0x0F, 0x820A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ftcache::loadFlags(c.attributes), c.flags) << std::hex << c.attributes;
}

class FreetypeCacheTest : public ::testing::Test {
protected:
    void SetUp() override { releaseTextEngine(); }
    void TearDown() override {
        releaseTextEngine();
        ftcache::setCacheLimits(10, 524288);
    }

    static std::shared_ptr<GlyphSpan> glyph(const std::shared_ptr<VelmarFreetype>& face, uint32_t code,
                                            int32_t border = 0) {
        return ftcache::cache().glyphSpan(face->cacheSize(), face->glyphIndex(code), border);
    }
};

TEST_F(FreetypeCacheTest, CapacitiesComeFromTheOptionsAndSetLimitsAppliesThem) {
    auto face = VelmarFreetype::loadFont(kSans, 20, 0);
    ftcache::FreetypeCache& cache = ftcache::cache();
    EXPECT_EQ(cache.sizeCache().maximum(), 10);
    EXPECT_EQ(cache.spanCache().maximum(), 524288);
    ASSERT_TRUE(glyph(face, 'a'));
    EXPECT_EQ(cache.sizeCache().count(), 1u);
    ftcache::setCacheLimits(0, -1);
    EXPECT_EQ(cache.sizeCache().count(), 0u) << "a size maximum of 0 clears the size cache";
    // The handle keeps its size: it still measures.
    EXPECT_GT(face->measureText("still", nullptr).width, 0);
    // And a new size is handed out though the cache keeps none.
    EXPECT_TRUE(VelmarFreetype::loadFont(kSans, 21, 0));
}

TEST_F(FreetypeCacheTest, SizeCacheKeepsTenIdentifiersOldestOut) {
    std::vector<std::shared_ptr<VelmarFreetype>> faces;
    for (uint32_t word = 0; word < 11; ++word) {
        // Each attribute word is an identifier of its own (bits without
        // drawing effect: 0x10 upwards).
        faces.push_back(VelmarFreetype::loadFont(kSans, 18, word << 4));
        ASSERT_TRUE(faces.back());
    }
    ftcache::FreetypeCache& cache = ftcache::cache();
    EXPECT_EQ(cache.sizeCache().count(), 10u);
    EXPECT_FALSE(cache.sizeCache().find(kSans + ":0"));
    EXPECT_TRUE(cache.sizeCache().find(kSans + ":160"));
    // Eleven faces are open: identifiers never share one.
    EXPECT_EQ(ftcache::openFaceCount(), 11);
    EXPECT_GT(faces.front()->measureText("evicted", nullptr).width, 0);
    // Loading the evicted identifier again makes a new size.
    EXPECT_NE(VelmarFreetype::loadFont(kSans, 18, 0)->cacheSize(), faces.front()->cacheSize());
}

TEST_F(FreetypeCacheTest, SpanCacheIsAByteBudgetEvictingTheFirstInserted) {
    auto face = VelmarFreetype::loadFont(kSans, 24, 0);
    ftcache::FreetypeCache& cache = ftcache::cache();
    auto a = glyph(face, 'a');
    const int32_t costA = ftcache::GlyphSpanCost()(a);
    EXPECT_EQ(costA, int32_t(16 * (a->spans.size() + 4)));
    auto b = glyph(face, 'b');
    const int32_t costB = ftcache::GlyphSpanCost()(b);
    // Room for exactly a and b.
    ftcache::setCacheLimits(10, costA + costB);
    EXPECT_EQ(cache.spanCache().count(), 2u);
    EXPECT_EQ(glyph(face, 'a'), a) << "a hit hands out the cached glyph";
    auto c = glyph(face, 'c');
    ASSERT_TRUE(c);
    // The hit on a renewed nothing: a was first in, so a went.
    EXPECT_NE(glyph(face, 'a'), a);

    // A glyph costlier than the budget is returned but not kept.
    ftcache::setCacheLimits(10, 100);
    EXPECT_LE(cache.spanCache().used(), 100);
    auto w = glyph(face, 'W');
    ASSERT_TRUE(w);
    EXPECT_GT(ftcache::GlyphSpanCost()(w), 100);
    EXPECT_NE(glyph(face, 'W'), w);
    ftcache::setCacheLimits(10, 0);
    EXPECT_EQ(cache.spanCache().count(), 0u);
    glyph(face, 'x');
    EXPECT_EQ(cache.spanCache().count(), 0u) << "a maximum of 0 caches nothing";
}

TEST_F(FreetypeCacheTest, SlantBoldBorderAndMonospaceShapeTheSpans) {
    auto plain = VelmarFreetype::loadFont(kSans, 40, 0);
    auto slanted = VelmarFreetype::loadFont(kSans, 40, 0x2);
    auto bold = VelmarFreetype::loadFont(kSans, 40, 0x1);
    auto mono = VelmarFreetype::loadFont(kSans, 40, 0x4);
    auto l = glyph(plain, 'l');
    auto ls = glyph(slanted, 'l');
    auto lb = glyph(bold, 'l');
    ASSERT_TRUE(l && ls && lb);
    EXPECT_TRUE(l->borderSpans.empty()) << "border 0 makes no border";
    // The slant pushes the top of the stem right by 0.375 of its height.
    const int32_t height = l->maxY - l->minY + 1;
    EXPECT_NEAR(ls->maxX - l->maxX, 0.375 * height, 2.0);
    EXPECT_EQ(ls->advance, l->advance);
    // Bold widens the stem by about a twelfth of the em (both sides).
    EXPECT_NEAR((lb->maxX - lb->minX) - (l->maxX - l->minX), 40 / 24.0, 1.5);

    // A border of 3: spans around the glyph, advance widened by 6, the
    // inner shape moved right by 3.
    auto lo = glyph(plain, 'l', 3);
    ASSERT_FALSE(lo->borderSpans.empty());
    EXPECT_EQ(lo->advance, l->advance + 6);
    EXPECT_EQ(lo->minX, l->minX) << "the border reaches 3 left of the moved shape";
    EXPECT_EQ(lo->maxX, l->maxX + 6);
    EXPECT_EQ(lo->spans.front().x, l->spans.front().x + 3);

    // Monospace: every glyph takes the width of "m", centred.
    mono->measureText("m", nullptr);
    const int32_t cell = mono->cacheSize()->monospaceWidth;
    ASSERT_GT(cell, 0);
    for (uint32_t code : {uint32_t('i'), uint32_t('W'), uint32_t('.')}) {
        auto g = glyph(mono, code);
        EXPECT_EQ(g->advance, cell) << char(code);
        auto narrow = glyph(plain, code);
        const int32_t shift = (cell - (narrow->maxX - narrow->minX + 1)) / 2;
        EXPECT_EQ(g->spans.front().x, narrow->spans.front().x + shift) << char(code);
    }
    // A glyph without ink (the blank) keeps a zero box.
    auto blank = glyph(plain, ' ');
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->spans.empty());
    EXPECT_EQ(blank->maxX, 0);
    EXPECT_GT(blank->advance, 0);
}

TEST_F(FreetypeCacheTest, RegisteringAgainReplacesTheSourceWhileOldSizesKeepTheirFace) {
    ftcache::FreetypeCache& cache = ftcache::cache();
    cache.addFontFile("font:1", kSans, 0);
    auto first = cache.getSize("font:1", 20);
    ASSERT_TRUE(first);
    cache.addFontFile("font:1", kSerif, 0);
    EXPECT_EQ(cache.getSize("font:1", 20), first) << "the size cache still holds it";
    auto other = cache.getSize("font:1", 21);
    ASSERT_TRUE(other);
    EXPECT_NE(other->face, first->face);
    EXPECT_STREQ(other->face->face->family_name, "DejaVu Serif");
    EXPECT_STREQ(first->face->face->family_name, "DejaVu Sans");

    // Bytes: the face is read from memory.
    std::FILE* file = std::fopen(kMono.c_str(), "rb");
    ASSERT_TRUE(file);
    std::string bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    cache.addFontData("bytes:0", base::DataBuffer(bytes), 0);
    auto fromBytes = cache.getSize("bytes:0", 16);
    ASSERT_TRUE(fromBytes);
    EXPECT_STREQ(fromBytes->face->face->family_name, "DejaVu Sans Mono");

    quorvex::test::ScopedRecordingSink log;
    cache.addFontData("junk:0", base::DataBuffer(std::string("not a font")), 0);
    EXPECT_FALSE(cache.getSize("junk:0", 16));
    EXPECT_FALSE(cache.getSize("never registered", 16));
    EXPECT_NE(log->joined(TRACE_VELMAR_TEXT).find("FreeType: Unable to initialize font from data: "),
              std::string::npos)
        << log->lines();
}

TEST_F(FreetypeCacheTest, DumpReportsEntriesSizesAndMemory) {
    auto face = VelmarFreetype::loadFont(kSans, 20, 0);
    auto larger = VelmarFreetype::loadFont(kSans, 26, 0);
    // Four glyphs: "m" is also the monospace probe.
    face->measureText("dump", nullptr);
    ftcache::cache().addFontFile("registered only:0", kSerif, 0);
    quorvex::test::ScopedRecordingSink log;
    ftcache::dumpCaches();
    const std::string text = log->joined(TRACE_UI_ENGINE);
    const std::string expected[] = {
        "Cached face entries (used 1, max 10):\n",
        "  Ident: '" + kSans + ":0', url: '" + kSans + "', in cache: true\n    size 20\n    size 26\n",
        "  Ident: 'registered only:0', url: '" + kSerif + "', in cache: false\n    Not in the size cache\n",
        "Font memory used by FreeType mmaps ",
        "Font memory used by FreeType mallocs ",
        "Glyph cache, number of glyphs 4, used memory ",
        ", max memory 524288\n",
        "Total memory used ",
    };
    for (const std::string& line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
