#include "FreetypeLibrary.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "FontTestSupport.h"
#include "FreetypeCache.h"
#include "LogRecorder.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using ftcache::accountedMemory;
using ftcache::FreetypeMemory;

// Blocks the accounting knows.
size_t blockCount() {
    base::ScopedMutex lock(accountedMemory().mutex);
    return accountedMemory().blocks.size();
}

long recordedSize(void* block) {
    base::ScopedMutex lock(accountedMemory().mutex);
    auto it = accountedMemory().blocks.find(block);
    return it == accountedMemory().blocks.end() ? -1 : it->second;
}

// An allocator that fails after a number of successful calls.
struct FailingAllocator {
    static inline int allowed = 0;
    static void* malloc(size_t size) { return allowed-- > 0 ? std::malloc(size) : nullptr; }
    static void* realloc(void* block, size_t size) {
        return allowed-- > 0 ? std::realloc(block, size) : nullptr;
    }
    static void install(int successes) {
        allowed = successes;
        ftcache::SystemAllocator failing;
        failing.malloc = malloc;
        failing.realloc = realloc;
        ftcache::setSystemAllocator(failing);
    }
    static void restore() { ftcache::setSystemAllocator(ftcache::SystemAllocator()); }
};

class FreetypeMemoryTest : public ::testing::Test {
protected:
    void TearDown() override { FailingAllocator::restore(); }
    FT_Memory record() { return &accountedMemory().record; }
};

TEST_F(FreetypeMemoryTest, AllocationFreeAndReallocationKeepTotalAndBlocksInStep) {
    const long before = ftcache::accountedBytes();
    void* block = FreetypeMemoryAlloc(record(), 100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ftcache::accountedBytes(), before + 100);
    EXPECT_EQ(recordedSize(block), 100);

    // FreeType's own idea of the current size drives the total.
    void* grown = FreetypeMemoryRealloc(record(), 100, 5000, block);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(ftcache::accountedBytes(), before + 5000);
    EXPECT_EQ(recordedSize(grown), 5000);
    if (grown != block) {
        EXPECT_EQ(recordedSize(block), -1);
    }

    FreetypeMemoryFree(record(), grown);
    EXPECT_EQ(ftcache::accountedBytes(), before);
    EXPECT_EQ(recordedSize(grown), -1);
}

TEST_F(FreetypeMemoryTest, UnknownBlocksAreLoggedAndChangeNothing) {
    quorvex::test::ScopedRecordingSink log;
    const long before = ftcache::accountedBytes();
    const size_t blocks = blockCount();
    void* stranger = std::malloc(32);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "FreetypeMemoryFree: block not found: %p", stranger);
    FreetypeMemoryFree(record(), stranger);
    EXPECT_EQ(ftcache::accountedBytes(), before);
    EXPECT_EQ(blockCount(), blocks);
    EXPECT_NE(log->joined(TRACE_VELMAR_TEXT).find(expected), std::string::npos) << log->lines();
}

TEST_F(FreetypeMemoryTest, FailedSystemCallsLeaveTheAccountingAsItWas) {
    void* kept = FreetypeMemoryAlloc(record(), 64);
    ASSERT_NE(kept, nullptr);
    const long before = ftcache::accountedBytes();
    const size_t blocks = blockCount();

    FailingAllocator::install(0);
    EXPECT_EQ(FreetypeMemoryAlloc(record(), 128), nullptr);
    EXPECT_EQ(ftcache::accountedBytes(), before);
    EXPECT_EQ(blockCount(), blocks);

    // FreeType keeps the old block when a reallocation fails: it stays
    // recorded at its old size.
    EXPECT_EQ(FreetypeMemoryRealloc(record(), 64, 1 << 20, kept), nullptr);
    EXPECT_EQ(ftcache::accountedBytes(), before);
    EXPECT_EQ(blockCount(), blocks);
    EXPECT_EQ(recordedSize(kept), 64);

    FailingAllocator::restore();
    FreetypeMemoryFree(record(), kept);
    EXPECT_EQ(ftcache::accountedBytes(), before - 64);
}

TEST_F(FreetypeMemoryTest, FaceLoadsRunningOutOfMemoryLeaveNoAccountedBytes) {
    // A library of its own on the accounted record; every allocation
    // count from 0 up fails at another point of opening a face.
    base::ScopedMutex engine(textEngineMutex());
    const long before = ftcache::accountedBytes();
    for (int successes : {0, 1, 3, 10, 30, 60, 100, 200}) {
        FT_Library library = nullptr;
        FailingAllocator::install(successes);
        if (FT_New_Library(record(), &library) == 0) {
            FT_Add_Default_Modules(library);
            FT_Face face = nullptr;
            if (FT_New_Face(library, fonttest::kSans.c_str(), 0, &face) == 0) {
                FT_Set_Pixel_Sizes(face, 0, 24);
                FT_Load_Glyph(face, FT_Get_Char_Index(face, 'g'), FT_LOAD_DEFAULT);
                FT_Done_Face(face);
            }
            FT_Done_Library(library);
        }
        FailingAllocator::restore();
        EXPECT_EQ(ftcache::accountedBytes(), before) << "after " << successes << " allocations";
    }
}

TEST(FreetypeErrorTextTest, KnownCodesHaveTheirTextsAndOthersReadUnknown) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "no error"},         {1, "cannot open resource"},
        {6, "invalid argument"}, {16, "invalid glyph index"},
        {64, "out of memory"},   {186, "Font glyphs corrupted or missing fields"},
        {12, "unknown"},         {15, "unknown"},
        {24, "unknown"},         {156, "unknown"},
        {159, "unknown"},        {164, "unknown"},
        {187, "unknown"},        {-1, "unknown"},
    };
    for (const auto& c : cases) EXPECT_STREQ(ftcache::errorString(c.code), c.text) << c.code;
}

TEST(FreetypeMappedBytesTest, CountsTtfMappingsOfAnyAddressWidth) {
    quorvex::test::TempDir dir;
    const struct {
        const char* line;
        uint32_t counted;
    } cases[] = {
        {"00400000-00401000 r--p 00000000 08:01 12 /f/a.ttf\n", 0x1000},
        {"7f12a0000000-7f12a0003000 r--p 00000000 08:01 12 /f/b.ttf\n", 0x3000},
        {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0 /f/c.ttf\n", 0x1000},
        {"7f12a0000000-7f12a0003000 r-xp 00000000 08:01 12 /lib/libc.so.6\n", 0},
        {"7f12a0000000-7f12a0003000 r--p 00000000 08:01 12 /f/d.ttf.bak\n", 0},
        {"7f12a0003000-7f12a0000000 r--p 00000000 08:01 12 /f/e.ttf\n", 0},
        {"7f12a0000000 r--p 00000000 08:01 12 /f/nodash.ttf\n", 0},
        {"-7f12a0000000 r--p 00000000 08:01 12 /f/leading.ttf\n", 0},
        {"xyz-7f12a0000000 r--p 00000000 08:01 12 /f/nothex.ttf\n", 0},
        {".ttf\n", 0},
    };
    std::string all;
    uint32_t total = 0;
    for (const auto& c : cases) {
        const std::string path = dir.write("maps", c.line);
        EXPECT_EQ(ftcache::mappedFontBytes(path.c_str()), c.counted) << c.line;
        all += c.line;
        total += c.counted;
    }
    // A file mapped in several pieces counts every piece.
    EXPECT_EQ(ftcache::mappedFontBytes(dir.write("maps", all).c_str()), total);
    EXPECT_EQ(ftcache::mappedFontBytes((dir.path() + "/absent").c_str()), 0u);
}

TEST(FreetypeLibraryLifeTest, FacesOutlivingTheCacheCloseTheLibraryLast) {
    fonttest::releaseTextEngine();
    ASSERT_EQ(ftcache::library(), nullptr);
    std::shared_ptr<VelmarFreetype> face = VelmarFreetype::loadFont(fonttest::kSans, 20, 0);
    ASSERT_TRUE(face);
    EXPECT_NE(ftcache::library(), nullptr);
    EXPECT_GT(ftcache::accountedBytes(), 0);
    // FreeType maps the font file: it counts in the report.
    EXPECT_GT(ftcache::mappedFontBytes(), 0u);
    EXPECT_GT(face->measureText("Library", nullptr).width, 0);

    ftcache::shutdown();
    EXPECT_EQ(ftcache::currentCache(), nullptr);
    EXPECT_NE(ftcache::library(), nullptr) << "a face is still open";
    EXPECT_EQ(ftcache::openFaceCount(), 1);

    face.reset();
    EXPECT_EQ(ftcache::openFaceCount(), 0);
    EXPECT_EQ(ftcache::library(), nullptr);
    EXPECT_EQ(ftcache::accountedBytes(), 0);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
