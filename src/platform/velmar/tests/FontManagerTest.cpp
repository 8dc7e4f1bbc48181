#include "FontManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "Configuration.h"
#include "Font.h"
#include "FontTestSupport.h"
#include "LogRecorder.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "VelmarFreetype.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

using namespace fonttest;

class FontManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadFontFixture(); }
    void TearDown() override { releaseTextEngine(); }
};

TEST_F(FontManagerTest, RequestsResolveToFacesWithTheirAttributeWords) {
    const std::string mono = kMono;
    const struct {
        const char* family;
        int32_t weight;
        int32_t variant;
        std::string file;
        const char* resolvedFamily;
        int32_t resolvedWeight;
        int32_t resolvedVariant;
        uint32_t attributes;
    } cases[] = {
        // Registered faces; the global hinting and light mode inherited.
        {"Arial_for_Quorvex", 0, 0, kSans, "Arial_for_Quorvex", 0, 0, 0x900},
        {"Arial_for_Quorvex", 1, 1, kSansBoldOblique, "Arial_for_Quorvex", 1, 1, 0x900},
        // Aliases, the leading blanks of an alias dropped.
        {"Helvetica", 1, 0, kSansBold, "Arial_for_Quorvex", 1, 0, 0x900},
        {"Sans", 0, 1, kSansOblique, "Arial_for_Quorvex", 0, 1, 0x900},
        // A registered name that is also an alias finds its own face first,
        // and the alias only for what it lacks.
        {"Mono", 0, 0, mono, "Mono", 0, 0, 0x1104},
        {"Mono", 1, 0, kSansBold, "Arial_for_Quorvex", 1, 0, 0x900},
        // Synthesis from a face that allows it.
        {"SynthSerif", 1, 0, kSerif, "SynthSerif", 1, 0, 0x909},
        {"SynthSerif", 0, 1, kSerif, "SynthSerif", 0, 1, 0x90A},
        {"SynthSerif", 1, 1, kSerif, "SynthSerif", 1, 1, 0x90B},
        {"SlantedMono", 1, 1, kMonoOblique, "SlantedMono", 1, 1, 0x909},
        // Without synthesis: the plain regular face.
        {"PlainSerif", 1, 0, kSerif, "PlainSerif", 0, 0, 0x900},
        // Hinting off with the normal target; a face's own setting beats
        // its family's.
        {"Korean", 0, 0, kNanum, "Korean", 0, 0, 0x400},
        {"Emboldened", 0, 0, kSans, "Emboldened", 0, 0, 0xB00},
        {"Emboldened", 1, 0, kSans, "Emboldened", 1, 0, 0xB01},
        // An unknown mode clears the mode bits; "yes" converts to nothing
        // and leaves autohinter clear; "1" and "0" are booleans.
        {"OddMode", 0, 0, mono, "OddMode", 0, 0, 0x104},
        // A face whose file is missing is not registered.
        {"Missing", 1, 0, kSans, "Missing", 0, 0, 0x900},
        // Unknown families fall back to the default family.
        {"Nope", 1, 0, kSansBold, "Arial_for_Quorvex", 1, 0, 0x900},
        {"", 0, 0, kSans, "Arial_for_Quorvex", 0, 0, 0x900},
        // A list: the first name that resolves, synthesis included.
        {"Nope, SynthSerif", 1, 0, kSerif, "SynthSerif", 1, 0, 0x909},
        {"Helvetica,PlainSerif", 0, 0, kSans, "Arial_for_Quorvex", 0, 0, 0x900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.weight) + std::to_string(c.variant));
        std::shared_ptr<Font> font = FontManager::getFont(c.family, 24, c.weight, c.variant);
        ASSERT_TRUE(font);
        EXPECT_EQ(font->file, c.file);
        EXPECT_EQ(font->family, c.resolvedFamily);
        EXPECT_EQ(font->weight, c.resolvedWeight);
        EXPECT_EQ(font->variant, c.resolvedVariant);
        EXPECT_EQ(font->attributes, c.attributes);
        EXPECT_EQ(font->size, 24u);
        EXPECT_TRUE(font->face) << "the face loads";
    }
}

TEST_F(FontManagerTest, FontsAreSharedByRequestKeyWhileAlive) {
    std::shared_ptr<Font> first = FontManager::getFont("SynthSerif", 30, 1, 0);
    EXPECT_EQ(FontManager::getFont("SynthSerif", 30, 1, 0), first);
    EXPECT_NE(FontManager::getFont("SynthSerif", 31, 1, 0), first);
    // The family text is part of the key as given.
    EXPECT_NE(FontManager::getFont("Helvetica", 30, 0, 0),
              FontManager::getFont("Arial_for_Quorvex", 30, 0, 0));
    std::weak_ptr<Font> weak = first;
    first.reset();
    EXPECT_TRUE(weak.expired()) << "the cache holds no font alive";
    EXPECT_TRUE(FontManager::getFont("SynthSerif", 30, 1, 0)->face);
}

TEST_F(FontManagerTest, OversizeRequestsAreClampedAndLogged) {
    quorvex::test::ScopedRecordingSink log;
    const struct {
        uint32_t asked;
        uint32_t size;
    } cases[] = {{5000, 1024}, {0, 1}, {UINT32_MAX, 1024}, {1024, 1024}};
    for (const auto& c : cases) {
        std::shared_ptr<Font> font = FontManager::getFont("Arial_for_Quorvex", c.asked, 0, 0);
        EXPECT_EQ(font->size, c.size) << c.asked;
        EXPECT_GT(Font::getHeight(font.get(), nullptr), 0) << c.asked;
    }
    EXPECT_NE(log->joined(TRACE_VELMAR_TEXT).find("Font size 5000 above 1024 pixels"), std::string::npos);
    EXPECT_EQ(FontManager::getFont("Arial_for_Quorvex", 4096, 0, 0),
              FontManager::getFont("Arial_for_Quorvex", 1024, 0, 0));
}

TEST_F(FontManagerTest, DumpListsRegistryFlagsAndLiveFonts) {
    std::shared_ptr<Font> held = FontManager::getFont("SynthSerif", 30, 1, 0);
    std::shared_ptr<Font> again = FontManager::getFont("SynthSerif", 30, 1, 0);
    quorvex::test::ScopedRecordingSink log;
    FontManager::dump();
    const std::string text = log->joined(TRACE_UI_ENGINE);
    auto line = [](const char* key, const std::string& rest) {
        char padded[64];
        std::snprintf(padded, sizeof(padded), " %30s: ", key);
        return padded + rest + "\n";
    };
    const std::string expected[] = {
        "Available fonts(fonts):\n",
        line("Mono", "-- --- --- --- Mon  [H-S] " + kMono),
        line("OddMode", "-- --- --- --- Mon  [H--] " + kMono),
        line("SynthSerif", "-- Syn --- --- ---  [H-L] " + kSerif),
        line("Emboldened Bold", "B- --- Emb --- ---  [HAL] " + kSans),
        line("Korean", "-- --- --- --- ---  [--N] " + kNanum),
        "Loaded fonts:\n SynthSerif Bold 30 - References: 2\n",
    };
    for (const std::string& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("Missing Bold"), std::string::npos);
}

// Loads a description written into a folder of its own.
class FontDescriptionTest : public ::testing::Test {
protected:
    void TearDown() override { base::Configuration::dataPath = m_savedDataPath; }
    std::string m_savedDataPath = base::Configuration::dataPath;
    quorvex::test::TempDir m_dir;
};

TEST_F(FontDescriptionTest, LoadFailuresAreLoggedInTheirOrder) {
    const struct {
        const char* xml;  // null: no file
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    } cases[] = {
        {nullptr,
         {"Unable to parse fonts configuration file: %d/fonts.xml", "No fonts defined in %d/fonts.xml",
          "No fonts present in %d"},
         {}},
        {"<fontManager><fonts><LostFamily><bold><file>/nonexistent/x.ttf</file></bold></LostFamily></fonts>"
         "</fontManager>",
         {"Font file for LostFamily Bold (/nonexistent/x.ttf) not found, ignoring..."},
         {"No fonts present", "No fonts defined"}},
        {"<fontManager><fonts><Empty><regular><file></file></regular></Empty></fonts></fontManager>",
         {"No fonts present in %d"},
         {"No fonts defined"}},
        {"<fontManager><fonts/></fontManager>",
         {"No fonts defined in %d/fonts.xml", "No fonts present in %d"},
         {}},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string dir = m_dir.path() + "/case" + std::to_string(index++);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        if (c.xml) std::ofstream(dir + "/fonts.xml") << c.xml;
        quorvex::test::ScopedRecordingSink log;
        FontManager::load(dir);
        const std::string text = log->joined(TRACE_STARTUP);
        auto expand = [&dir](std::string line) {
            const size_t at = line.find("%d");
            return at == std::string::npos ? line : line.replace(at, 2, dir);
        };
        for (const std::string& line : c.logged)
            EXPECT_NE(text.find(expand(line)), std::string::npos) << text;
        for (const std::string& line : c.notLogged) EXPECT_EQ(text.find(line), std::string::npos) << text;
    }
}

TEST_F(FontDescriptionTest, RelativeFilesAreUnderTheDataPath) {
    ASSERT_EQ(::mkdir((m_dir.path() + "/fonts").c_str(), 0700), 0);
    std::ifstream source(kSans, std::ios::binary);
    std::ofstream(m_dir.path() + "/fonts/a.ttf", std::ios::binary) << source.rdbuf();
    base::Configuration::dataPath = m_dir.path();
    ASSERT_EQ(::mkdir((m_dir.path() + "/desc").c_str(), 0700), 0);
    m_dir.write("desc/fonts.xml",
                "<fontManager><fonts><RelativeFamily><regular><file>fonts/a.ttf</file></regular>"
                "<bold><file>" +
                    kSansBold + "</file></bold></RelativeFamily></fonts></fontManager>");
    FontManager::load(m_dir.path() + "/desc");
    FontManager::FontRegistryItem item;
    ASSERT_TRUE(FontManager::findRegistered("RelativeFamily", &item));
    EXPECT_EQ(item.file, m_dir.path() + "/fonts/a.ttf");
    ASSERT_TRUE(FontManager::findRegistered("RelativeFamily Bold", &item));
    EXPECT_EQ(item.file, kSansBold);
}

TEST(FontManagerWithoutDefaultTest, NoDefaultFamilyGivesAnUncachedFontWithoutFace) {
    if (FontManager::findRegistered(FontManager::kDefaultFamily, nullptr))
        GTEST_SKIP() << "the default family is registered in this process";
    quorvex::test::ScopedRecordingSink log;
    std::shared_ptr<Font> font = FontManager::getFont("Nothing", 20, 0, 0);
    ASSERT_TRUE(font);
    EXPECT_FALSE(font->face);
    EXPECT_EQ(font->family, "");
    EXPECT_EQ(font->size, 0u);
    EXPECT_NE(FontManager::getFont("Nothing", 20, 0, 0), font) << "not cached";
    EXPECT_NE(log->joined(TRACE_VELMAR_TEXT).find("Can't find the default font!"), std::string::npos);
    int32_t advance = 7;
    EXPECT_EQ(Font::getStringRect(font.get(), "text", nullptr, &advance), Rect());
    EXPECT_EQ(advance, 0);
    EXPECT_EQ(Font::getHeight(font.get(), nullptr), 0);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
