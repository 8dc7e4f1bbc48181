#ifndef QUORVEX_VELMAR_SURFACECACHE_H
#define QUORVEX_VELMAR_SURFACECACHE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DiskCache.h"
#include "Mutex.h"
#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {

class Widget;

// Every surface the engine makes for images, widget caches, grabs (kind 0)
// or text (kind 1) comes from here. Keeps a soft byte budget over the
// surfaces it made, least recently used first; frees surfaces nobody else
// holds when room is needed, asks the widget tree to let go of what cannot
// be seen, and hands a free surface of the right size out again instead of
// making a new one.
class SurfaceCache {
public:
    enum Kind : int { Images = 0, Text = 1 };

    struct CacheEntry {
        int64_t lastUsed = 0;  // monotonic milliseconds
        std::shared_ptr<Surface> surface;
        CacheEntry* previous = nullptr;
        CacheEntry* next = nullptr;
    };

    // capacity 0: no budget when surfaces are made.
    SurfaceCache(int32_t capacity, int kind);
    ~SurfaceCache();
    SurfaceCache(const SurfaceCache&) = delete;
    SurfaceCache& operator=(const SurfaceCache&) = delete;

    // A valid surface of that size, reused or new, entered in the cache;
    // none when the graphics layer cannot make one. Flags: Surface::Flag
    // (HasAlpha and Reusable are read here).
    std::shared_ptr<Surface> createSurface(int32_t width, int32_t height, uint32_t flags);
    // Makes a valid cached surface the most recently used; false otherwise.
    bool touch(const std::shared_ptr<Surface>& surface);
    // Enters a surface made elsewhere, over budget if it must.
    void insert(const std::shared_ptr<Surface>& surface);
    // Room for needed more bytes; -1 frees every surface nobody holds.
    void purge(int64_t needed);
    void setCapacity(int32_t capacity);
    // Drops every entry; surfaces held elsewhere live on outside the cache.
    void clear();
    // Bytes of the surfaces nobody else holds (or that lost their texture).
    int64_t purgeableBytes();

    // Surfaces in least recently used order that match: everything for an
    // empty text with no item and index -1; else the one at index, the
    // item itself, or those whose description contains the text.
    std::vector<std::shared_ptr<Surface>> list(const std::string& text, const std::shared_ptr<Surface>& item,
                                               int64_t index);
    // Logs the entries (number 0 and index -1, filtered by text) or writes
    // the one at index or with that identity to a PNG file in the private
    // dump directory; then the statistics line.
    void dump(const std::string& text, uint64_t number, int64_t index);
    // The same with the disk cache's filter records: the item is a
    // Surface*, the number the low 32 bits of a surface's identity.
    std::vector<std::shared_ptr<Surface>> list(const DiskCache::ListFilter& filter);
    void dump(const DiskCache::DumpOptions& options);

    int kind() const { return m_kind; }
    int32_t capacity();
    int64_t size();
    size_t count();
    // The bytes of all surface caches of the process.
    static int64_t totalBytes();

    // Where the widget tree's root comes from when room is needed; by
    // default the running UI application's screen.
    using RootSource = std::function<std::shared_ptr<Widget>()>;
    void setRootSource(RootSource source);

    // The application's image surface cache, through which the decoders
    // make their surfaces; none until the application sets it.
    static void setImageCache(const std::shared_ptr<SurfaceCache>& cache);
    static std::shared_ptr<SurfaceCache> imageCache();

private:
    bool purgeable(const CacheEntry& entry) const;
    // Unlinks, unindexes and unaccounts the entry; returns the next one.
    CacheEntry* remove(CacheEntry* entry);
    void append(CacheEntry* entry);
    // Mutex held: removes purgeable entries from the head while the needed
    // bytes do not fit.
    void purgeLocked(int64_t needed);
    // Asks the widget tree to release what cannot be seen; bytes freed.
    uint64_t releaseInvisible(int64_t target);
    // Mutex held: a reusable free surface of this size, unlinked.
    std::shared_ptr<Surface> takeMatching(int32_t width, int32_t height, uint32_t flags, bool idleToo);
    std::vector<std::shared_ptr<Surface>> listMatching(const std::string& text, const void* item,
                                                       int64_t index);
    // number: matched against the identity after the mask.
    void dumpEntries(const std::string& text, uint64_t number, uint64_t mask, int64_t index);

    const int m_kind;
    int64_t m_size = 0;
    int32_t m_capacity;
    base::Mutex m_mutex;
    std::map<const Surface*, CacheEntry*> m_index;
    CacheEntry* m_head = nullptr;
    CacheEntry* m_tail = nullptr;
    size_t m_count = 0;
    RootSource m_rootSource;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
