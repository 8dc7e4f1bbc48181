#ifndef QUORVEX_VELMAR_FREETYPECACHE_H
#define QUORVEX_VELMAR_FREETYPECACHE_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DataBuffer.h"
#include "FreetypeLibrary.h"
#include "GlyphSpan.h"
#include "LRU.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarFreetype;

namespace ftcache {

// One open face. Creating one counts a face open, destroying it closes the
// face and may close the library.
class CacheFace {
public:
    explicit CacheFace(FT_Face face);
    ~CacheFace();
    CacheFace(const CacheFace&) = delete;
    CacheFace& operator=(const CacheFace&) = delete;

    FT_Face face = nullptr;
    uint32_t attributes = 0;
};

// One FreeType size object of a face; keeps the face open.
class CacheSize {
public:
    CacheSize(FT_Size size, std::shared_ptr<CacheFace> face);
    ~CacheSize();
    CacheSize(const CacheSize&) = delete;
    CacheSize& operator=(const CacheSize&) = delete;

    FT_Size size = nullptr;
    std::shared_ptr<CacheFace> face;
    int32_t monospaceWidth = -1;
};

// A registered font source: a file (kind 1) or bytes (kind 2).
struct CacheEntry {
    int32_t kind = 0;
    std::string path;
    base::DataBuffer data;
    uint32_t attributes = 0;
    std::weak_ptr<CacheFace> face;
};

using SizeEntry = std::map<int32_t, std::shared_ptr<CacheSize>>;

struct SpanCacheKey {
    std::shared_ptr<CacheSize> size;
    uint32_t glyph = 0;
    int32_t attributes = 0;
    int32_t borderWidth = 0;

    bool operator<(const SpanCacheKey& other) const;
};

// 16 bytes per span plus 64 per glyph.
struct GlyphSpanCost {
    int32_t operator()(const std::shared_ptr<GlyphSpan>& glyph) const;
};

// FreeType's load flags for an attribute word.
int32_t loadFlags(uint32_t attributes);

// The font sources, the sizes per identifier and the rendered glyphs. Not
// locked itself: every caller holds textEngineMutex().
class FreetypeCache {
public:
    FreetypeCache();
    ~FreetypeCache();
    FreetypeCache(const FreetypeCache&) = delete;
    FreetypeCache& operator=(const FreetypeCache&) = delete;

    void addFontFile(const std::string& identifier, const std::string& path, uint32_t attributes);
    void addFontData(const std::string& identifier, const base::DataBuffer& data, uint32_t attributes);
    std::shared_ptr<CacheSize> getSize(const std::string& identifier, int32_t pixelSize);
    std::shared_ptr<GlyphSpan> glyphSpan(const std::shared_ptr<CacheSize>& size, uint32_t glyph,
                                         int32_t borderWidth);
    void dump();

    // Applies new maxima (see setCacheLimits).
    void applyLimits(int32_t sizes, int32_t spanBytes);

    base::LRU<std::string, SizeEntry>& sizeCache() { return m_sizes; }
    base::LRU<SpanCacheKey, std::shared_ptr<GlyphSpan>, GlyphSpanCost>& spanCache() { return m_spans; }
    const std::map<std::string, CacheEntry>& registry() const { return m_registry; }

private:
    std::shared_ptr<CacheFace> openFace(CacheEntry& entry);

    FreetypeMemory* m_memory;
    std::map<std::string, CacheEntry> m_registry;
    base::LRU<std::string, SizeEntry> m_sizes;
    base::LRU<SpanCacheKey, std::shared_ptr<GlyphSpan>, GlyphSpanCost> m_spans;
};

// Records the two maxima for the next cache and applies them to the
// current one.
void setCacheLimits(int32_t sizes, int32_t spanBytes);
// The report of the current cache; nothing without one.
void dumpCaches();
// Destroys the current cache.
void shutdown();
// The current cache, made with the options' limits when there is none.
FreetypeCache& cache();

}  // namespace ftcache
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
