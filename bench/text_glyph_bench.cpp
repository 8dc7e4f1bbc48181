// Glyph work of the UI text engine against FreeType used directly:
//  - a span-cache hit (ns per glyph) against a lookup that renders,
//  - glyphs rendered per second on a miss against an uncached
//    FT_Load_Glyph + FT_Outline_Render loop with the same load flags,
//  - measuring a line through the cache,
//  - a font-manager hit and miss against FT_New_Face + FT_Set_Pixel_Sizes.
// Usage: text_glyph_bench [font file] [pixel size]
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "FontManager.h"
#include "FreetypeCache.h"
#include "Mutex.h"
#include "Style.h"
#include "VelmarFreetype.h"

using namespace quorvex::application::velmar;

namespace {

struct Spans {
    std::vector<FT_Span> spans;
};

void collect(int, int count, const FT_Span* spans, void* user) {
    auto* sink = static_cast<Spans*>(user);
    sink->spans.insert(sink->spans.end(), spans, spans + count);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const int size = argc > 2 ? std::atoi(argv[2]) : 28;
    const uint32_t attributes = 0x900;  // hinted, light target
    const int32_t flags = ftcache::loadFlags(attributes);

    auto face = VelmarFreetype::loadFont(file, size, attributes);
    if (!face) {
        std::fprintf(stderr, "cannot load %s\n", file.c_str());
        return 1;
    }
    std::vector<uint32_t> glyphs;
    for (uint32_t c = 32; c < 127; ++c) glyphs.push_back(face->glyphIndex(c));
    const long perRound = long(glyphs.size());

    // Hits: every glyph is in the cache.
    double hit;
    {
        quorvex::base::ScopedMutex lock(textEngineMutex());
        ftcache::FreetypeCache& cache = ftcache::cache();
        for (uint32_t glyph : glyphs) cache.glyphSpan(face->cacheSize(), glyph, 0);
        size_t i = 0;
        hit =
            bestNsPerRun(200000, [&] { cache.glyphSpan(face->cacheSize(), glyphs[i++ % glyphs.size()], 0); });
    }

    // Misses: a cache that keeps nothing renders every lookup.
    ftcache::setCacheLimits(10, 0);
    double miss;
    {
        quorvex::base::ScopedMutex lock(textEngineMutex());
        ftcache::FreetypeCache& cache = ftcache::cache();
        miss = bestNsPerRun(20,
                            [&] {
                                for (uint32_t glyph : glyphs) cache.glyphSpan(face->cacheSize(), glyph, 0);
                            }) /
               double(perRound);
    }
    ftcache::setCacheLimits(10, 524288);

    // FreeType alone: load and rasterise to spans, nothing kept.
    FT_Library library;
    FT_Init_FreeType(&library);
    FT_Face raw;
    FT_New_Face(library, file.c_str(), 0, &raw);
    FT_Set_Pixel_Sizes(raw, size, size);
    Spans sink;
    const double rawMiss = bestNsPerRun(20,
                                        [&] {
                                            for (uint32_t glyph : glyphs) {
                                                FT_Load_Glyph(raw, glyph, flags);
                                                sink.spans.clear();
                                                FT_Raster_Params params{};
                                                params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
                                                params.gray_spans = collect;
                                                params.user = &sink;
                                                FT_Outline_Render(library, &raw->glyph->outline, &params);
                                            }
                                        }) /
                           double(perRound);
    // The same loop on a library with the engine's counting allocator.
    FT_Library counted;
    FT_New_Library(&ftcache::accountedMemory().record, &counted);
    FT_Add_Default_Modules(counted);
    FT_Face countedFace;
    FT_New_Face(counted, file.c_str(), 0, &countedFace);
    FT_Set_Pixel_Sizes(countedFace, size, size);
    const double countedMiss =
        bestNsPerRun(20,
                     [&] {
                         for (uint32_t glyph : glyphs) {
                             FT_Load_Glyph(countedFace, glyph, flags);
                             sink.spans.clear();
                             FT_Raster_Params params{};
                             params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT;
                             params.gray_spans = collect;
                             params.user = &sink;
                             FT_Outline_Render(counted, &countedFace->glyph->outline, &params);
                         }
                     }) /
        double(perRound);
    FT_Done_Face(countedFace);
    FT_Done_Library(counted);
    const double rawBitmap = bestNsPerRun(20,
                                          [&] {
                                              for (uint32_t glyph : glyphs) {
                                                  FT_Load_Glyph(raw, glyph, flags);
                                                  FT_Render_Glyph(raw->glyph, FT_RENDER_MODE_NORMAL);
                                              }
                                          }) /
                             double(perRound);

    // A line of 40 characters measured through the warm cache.
    const std::string line = "The quick brown fox jumps over a lazy dog";
    auto style = std::make_shared<Style>();
    const double measure = bestNsPerRun(20000, [&] { face->measureText(line, style); }) / double(line.size());

    // Fonts: a live request key, a new one, and FreeType's own open.
    char folder[] = "/tmp/text_glyph_bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string description = std::string(folder) + "/fonts.xml";
    std::FILE* xml = std::fopen(description.c_str(), "w");
    std::fprintf(
        xml, "<fontManager><fonts><Bench><regular><file>%s</file></regular></Bench></fonts></fontManager>",
        file.c_str());
    std::fclose(xml);
    FontManager::load(folder);
    std::remove(description.c_str());
    rmdir(folder);
    auto held = FontManager::getFont("Bench", uint32_t(size), 0, 0);
    const double fontHit = bestNsPerRun(100000, [&] { FontManager::getFont("Bench", uint32_t(size), 0, 0); });
    uint32_t next = 2;
    const double fontMiss =
        bestNsPerRun(200, [&] { FontManager::getFont("Bench", 2 + (next++ % 900), 0, 0); });
    const double rawOpen = bestNsPerRun(200, [&] {
        FT_Face opened;
        FT_New_Face(library, file.c_str(), 0, &opened);
        FT_Set_Pixel_Sizes(opened, size, size);
        FT_Done_Face(opened);
    });
    FT_Done_Face(raw);
    FT_Done_FreeType(library);

    std::printf("font %s at %d px, load flags 0x%x, %ld glyphs\n", file.c_str(), size, unsigned(flags),
                perRound);
    std::printf("span cache hit           %10.1f ns/glyph\n", hit);
    std::printf("span cache miss          %10.0f glyphs/s (%.0f ns/glyph)\n", 1e9 / miss, miss);
    std::printf("FreeType load+spans      %10.0f glyphs/s (%.0f ns/glyph)  miss/raw %.2f\n", 1e9 / rawMiss,
                rawMiss, miss / rawMiss);
    std::printf("  same, counting alloc   %10.0f glyphs/s (%.0f ns/glyph)\n", 1e9 / countedMiss, countedMiss);
    std::printf("FreeType load+bitmap     %10.0f glyphs/s (%.0f ns/glyph)\n", 1e9 / rawBitmap, rawBitmap);
    std::printf("measureText, warm        %10.1f ns/char\n", measure);
    std::printf("getFont hit              %10.1f ns\n", fontHit);
    std::printf("getFont miss (new size)  %10.0f ns\n", fontMiss);
    std::printf("FT_New_Face+pixel sizes  %10.0f ns\n", rawOpen);
    held.reset();
    style.reset();
    face.reset();
    ftcache::shutdown();
    return 0;
}
