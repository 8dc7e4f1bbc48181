// Layout of a 10,000-character paragraph (Latin, Korean) by the UI's text
// layout, against a raw FreeType loop over the same characters (char
// index, load glyph with the same flags, advance). Warm: the font caches
// hold every glyph; cold: the first layout in the process, faces opened.
//   build-test/bench/text_layout_bench
#include <ft2build.h>
#include FT_FREETYPE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "BenchTiming.h"
#include "FontManager.h"
#include "IteratorsCache.h"
#include "Style.h"
#include "TextLayout.h"

using namespace quorvex::application::velmar;

namespace {

constexpr uint32_t kSize = 20;
constexpr size_t kCharacters = 10000;
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kKorean = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

std::string paragraph(const char* const* words, size_t count) {
    std::string text;
    size_t characters = 0;
    for (size_t i = 0; characters < kCharacters; ++i) {
        const std::string word = words[(i * 7) % count];
        text += word;
        characters += utf8Length(word.data(), word.size());
        if (characters < kCharacters) {
            text += ' ';
            ++characters;
        }
    }
    return text;
}

// FreeType used directly: the advance sum of every character.
long rawAdvances(FT_Face face, const std::string& text) {
    long sum = 0;
    const char* cursor = text.c_str();
    const char* limit = cursor + text.size();
    while (cursor < limit) {
        const uint32_t code = decodeUtf8(cursor, limit);
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (FT_Load_Glyph(face, index,
                          FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH | FT_LOAD_NO_AUTOHINT))
            continue;
        sum += (face->glyph->advance.x + 63) >> 6;
    }
    return sum;
}

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    char folder[] = "/tmp/text_layout_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    std::ofstream(std::string(folder) + "/fonts.xml")
        << "<fontManager><settings><hinting>true</hinting><autohinter>false</autohinter></settings><fonts>"
           "<BenchSans><regular><file>"
        << kSans << "</file></regular></BenchSans><BenchKorean><regular><file>" << kKorean
        << "</file></regular></BenchKorean></fonts></fontManager>";
    FontManager::load(folder);

    const char* const latinWords[] = {"layout", "of",   "a",    "long",     "paragraph", "with",
                                      "words",  "that", "wrap", "across",   "many",      "lines",
                                      "in",     "the",  "user", "interface"};
    const char* const koreanWords[] = {"한국어", "문단은", "줄",     "바꿈",   "규칙에", "따라",
                                       "여러",   "줄로",   "나뉘고", "글자는", "화면에", "그려집니다"};
    struct Case {
        const char* name;
        const char* family;
        const char* file;
        std::string text;
    } cases[] = {{"latin", "BenchSans", kSans, paragraph(latinWords, 16)},
                 {"korean", "BenchKorean", kKorean, paragraph(koreanWords, 12)}};

    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    std::printf("%-7s %10s %10s %12s %12s %8s %6s\n", "text", "cold ms", "warm ms", "raw cold ms",
                "raw warm ms", "ratio", "lines");
    for (const Case& c : cases) {
        auto style = std::make_shared<Style>();
        style->setFamily(c.family);
        style->setSize(kSize);
        style->setWeight(0);
        style->setLocale("en_US");
        style->wrap = true;
        const Rect rect{0, 0, 800, TextLayout::kUnbounded};

        auto start = std::chrono::steady_clock::now();
        const TextLayout first = TextLayout::parseRichText(c.text.c_str(), rect, style, 0);
        const double cold = msSince(start);
        const double warm =
            bestNsPerRun(5, [&] { TextLayout::parseRichText(c.text.c_str(), rect, style, 0); }) / 1e6;

        start = std::chrono::steady_clock::now();
        FT_Face face = nullptr;
        FT_New_Face(library, c.file, 0, &face);
        FT_Set_Pixel_Sizes(face, kSize, kSize);
        volatile long sink = rawAdvances(face, c.text);
        const double rawCold = msSince(start);
        const double rawWarm = bestNsPerRun(5, [&] { sink = rawAdvances(face, c.text); }) / 1e6;
        (void)sink;
        FT_Done_Face(face);
        std::printf("%-7s %10.2f %10.2f %12.2f %12.2f %8.2f %6zu\n", c.name, cold, warm, rawCold, rawWarm,
                    warm / rawWarm, first.lines.size());
    }
    FT_Done_FreeType(library);
    return 0;
}
