#include "FreetypeCache.h"

#include <tuple>

#include "FontManager.h"
#include "Log.h"
#include "TraceArea.h"
#include "VelmarConfiguration.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace ftcache {
namespace {

// The maxima the next cache takes.
int32_t g_sizeLimit = 10;
int32_t g_spanLimit = 524288;

}  // namespace

CacheFace::CacheFace(FT_Face face) : face(face) {
    faceOpened();
}

CacheFace::~CacheFace() {
    base::ScopedMutex lock(textEngineMutex());
    FT_Done_Face(face);
    faceClosed();
}

CacheSize::CacheSize(FT_Size size, std::shared_ptr<CacheFace> face) : size(size), face(std::move(face)) {}

CacheSize::~CacheSize() {
    // Handles are dropped on any thread; the size and maybe its face close
    // under the engine's lock.
    base::ScopedMutex lock(textEngineMutex());
    FT_Done_Size(size);
    face.reset();
}

bool SpanCacheKey::operator<(const SpanCacheKey& other) const {
    const auto a = reinterpret_cast<uintptr_t>(size.get());
    const auto b = reinterpret_cast<uintptr_t>(other.size.get());
    return std::tie(a, glyph, attributes, borderWidth) <
           std::tie(b, other.glyph, other.attributes, other.borderWidth);
}

int32_t GlyphSpanCost::operator()(const std::shared_ptr<GlyphSpan>& glyph) const {
    const size_t spans = glyph ? glyph->spans.size() + glyph->borderSpans.size() : 0;
    return int32_t(16 * (spans + 4));
}

int32_t loadFlags(uint32_t attributes) {
    int32_t flags = FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH;
    if (!(attributes & FontHinting)) flags |= FT_LOAD_NO_HINTING;
    flags |= (attributes & FontAutohinter) ? FT_LOAD_FORCE_AUTOHINT : FT_LOAD_NO_AUTOHINT;
    int32_t target = 0;
    if (attributes & FontHintLight) target |= 1;
    if (attributes & FontHintMono) target |= 2;
    if (attributes & FontHintLcd) target |= 3;
    if (attributes & FontHintLcdV) target |= 4;
    return flags | ((target & 15) << 16);
}

FreetypeCache::FreetypeCache() : m_memory(&accountedMemory()), m_sizes(g_sizeLimit), m_spans(g_spanLimit) {
    setCurrentCache(this);
    createLibrary(&m_memory->record);
}

FreetypeCache::~FreetypeCache() {
    base::ScopedMutex lock(textEngineMutex());
    setCurrentCache(nullptr);
    m_sizes.clear();
    m_registry.clear();
    closeLibraryIfUnused();
    // Glyphs hold sizes: the last faces close here and, with no cache,
    // close the library after them.
    m_spans.clear();
}

void FreetypeCache::addFontFile(const std::string& identifier, const std::string& path, uint32_t attributes) {
    CacheEntry entry;
    entry.kind = 1;
    entry.path = path;
    entry.attributes = attributes;
    m_registry[identifier] = entry;
}

void FreetypeCache::addFontData(const std::string& identifier, const base::DataBuffer& data,
                                uint32_t attributes) {
    CacheEntry entry;
    entry.kind = 2;
    entry.data = data;
    entry.attributes = attributes;
    m_registry[identifier] = entry;
}

std::shared_ptr<CacheFace> FreetypeCache::openFace(CacheEntry& entry) {
    if (std::shared_ptr<CacheFace> face = entry.face.lock()) return face;
    FT_Face face = nullptr;
    if (entry.kind == 1) {
        const FT_Error error = FT_New_Face(library(), entry.path.c_str(), 0, &face);
        if (error || !face) {
            base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to initialize font from url (%s): %s",
                             entry.path.c_str(), errorString(error));
            return nullptr;
        }
    } else {
        const FT_Error error = FT_New_Memory_Face(library(), entry.data.data(), entry.data.size(), 0, &face);
        if (error || !face) {
            base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to initialize font from data: %s",
                             errorString(error));
            return nullptr;
        }
    }
    auto opened = std::make_shared<CacheFace>(face);
    entry.face = opened;
    return opened;
}

std::shared_ptr<CacheSize> FreetypeCache::getSize(const std::string& identifier, int32_t pixelSize) {
    auto registered = m_registry.find(identifier);
    if (registered == m_registry.end()) return nullptr;
    std::shared_ptr<CacheFace> face = openFace(registered->second);
    if (!face) return nullptr;
    face->attributes = registered->second.attributes;

    SizeEntry* sizes = m_sizes.find(identifier);
    SizeEntry uncached;
    if (!sizes) {
        // A size cache with no room still hands out the size; it is just
        // not kept.
        sizes = m_sizes.insert(identifier, SizeEntry()) ? m_sizes.find(identifier) : &uncached;
    }
    auto held = sizes->find(pixelSize);
    if (held != sizes->end()) return held->second;

    FT_Size size = nullptr;
    FT_Error error = FT_New_Size(face->face, &size);
    if (error || !size) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to new size: %s", errorString(error));
        return nullptr;
    }
    // Owned from here, so that every failure below releases it.
    auto made = std::make_shared<CacheSize>(size, face);
    error = FT_Activate_Size(size);
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to activate size for initalization: %s",
                         errorString(error));
        return nullptr;
    }
    const FT_Error pixelError = FT_Set_Pixel_Sizes(face->face, FT_UInt(pixelSize), FT_UInt(pixelSize));
    // The nominal request FreeType's metrics come from; FT_Request_Size is
    // the exported form of the metric request.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.width = FT_Long(pixelSize) * 64;
    request.height = FT_Long(pixelSize) * 64;
    FT_Request_Size(face->face, &request);
    if (pixelError) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to set pixel size: %s",
                         errorString(pixelError));
        return nullptr;
    }
    (*sizes)[pixelSize] = made;
    return made;
}

std::shared_ptr<GlyphSpan> FreetypeCache::glyphSpan(const std::shared_ptr<CacheSize>& size, uint32_t glyph,
                                                    int32_t borderWidth) {
    if (!size) return nullptr;
    SpanCacheKey key{size, glyph, int32_t(size->face->attributes), borderWidth};
    if (std::shared_ptr<GlyphSpan>* hit = m_spans.find(key)) return *hit;

    FT_Face face = size->face->face;
    // Several handles share a face; the glyph loads at this size.
    if (face->size != size->size) FT_Activate_Size(size->size);
    const FT_Error error = FT_Load_Glyph(face, glyph, loadFlags(size->face->attributes));
    if (error) {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to load glyph: %u %s", glyph,
                         errorString(error));
        return nullptr;
    }
    auto rendered = std::make_shared<GlyphSpan>(borderWidth, library());
    rendered->render(face->glyph, size->face->attributes, size->monospaceWidth);
    m_spans.insert(key, rendered);
    return rendered;
}

void FreetypeCache::applyLimits(int32_t sizes, int32_t spanBytes) {
    m_sizes.setMaximum(sizes);
    if (sizes >= 0 && sizes < int32_t(m_sizes.count())) {
        if (sizes == 0)
            m_sizes.clear();
        else
            m_sizes.trim(sizes);
    }
    m_spans.setMaximum(spanBytes);
    if (spanBytes >= 0 && spanBytes < m_spans.used()) m_spans.trim(spanBytes);
}

void FreetypeCache::dump() {
    const uint32_t mapped = mappedFontBytes();
    base::Log::warn(TRACE_UI_ENGINE, "Cached face entries (used %d, max %d):", int(m_sizes.count()),
                    m_sizes.maximum());
    long builtIn = 0;
    for (const auto& [identifier, entry] : m_registry) {
        const char* open = entry.face.expired() ? "false" : "true";
        if (entry.kind == 1) {
            base::Log::warn(TRACE_UI_ENGINE, "  Ident: '%s', url: '%s', in cache: %s", identifier.c_str(),
                            entry.path.c_str(), open);
        } else {
            base::Log::warn(TRACE_UI_ENGINE, "  Ident: '%s', buffer size: %d, in cache: %s",
                            identifier.c_str(), entry.data.size(), open);
            builtIn += entry.data.size();
        }
        const SizeEntry* sizes = m_sizes.find(identifier);
        if (!sizes) {
            base::Log::warn(TRACE_UI_ENGINE, "    Not in the size cache");
            continue;
        }
        for (const auto& held : *sizes) base::Log::warn(TRACE_UI_ENGINE, "    size %d", held.first);
    }
    if (builtIn != 0)
        base::Log::warn(TRACE_UI_ENGINE, "Font memory used by built-in resources %d", int(builtIn));
    if (mapped != 0) base::Log::warn(TRACE_UI_ENGINE, "Font memory used by FreeType mmaps %d", int(mapped));
    const long accounted = accountedBytes();
    base::Log::warn(TRACE_UI_ENGINE, "Font memory used by FreeType mallocs %ld", accounted);
    base::Log::warn(TRACE_UI_ENGINE, "Glyph cache, number of glyphs %d, used memory %d, max memory %d",
                    int(m_spans.ages().size()), m_spans.used(), m_spans.maximum());
    base::Log::warn(TRACE_UI_ENGINE, "Total memory used %ld",
                    builtIn + long(mapped) + accounted + m_spans.used());
}

void setCacheLimits(int32_t sizes, int32_t spanBytes) {
    base::ScopedMutex lock(textEngineMutex());
    g_sizeLimit = sizes;
    g_spanLimit = spanBytes;
    if (FreetypeCache* current = currentCache()) current->applyLimits(sizes, spanBytes);
}

void dumpCaches() {
    base::ScopedMutex lock(textEngineMutex());
    if (FreetypeCache* current = currentCache()) current->dump();
}

void shutdown() {
    base::ScopedMutex lock(textEngineMutex());
    delete currentCache();
}

FreetypeCache& cache() {
    base::ScopedMutex lock(textEngineMutex());
    if (FreetypeCache* current = currentCache()) return *current;
    setCacheLimits(VelmarConfiguration::values.fontFaceCacheCapacity,
                   VelmarConfiguration::values.fontSpanCacheCapacity);
    return *new FreetypeCache();
}

}  // namespace ftcache
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
