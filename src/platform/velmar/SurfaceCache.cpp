#include "SurfaceCache.h"

#include <atomic>
#include <cinttypes>
#include <mutex>

#include "DumpFiles.h"
#include "Log.h"
#include "Screen.h"
#include "SurfaceDecoder.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "Widget.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// A free surface idle this long is handed out again when room is tight.
constexpr uint64_t kIdleReuseMs = 10000;

std::atomic<int64_t> s_totalBytes{0};
std::atomic<uint32_t> s_dumpNumber{0};

std::mutex& imageCacheMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::shared_ptr<SurfaceCache>& imageCacheSlot() {
    static auto* slot = new std::shared_ptr<SurfaceCache>;
    return *slot;
}

std::shared_ptr<Widget> applicationRoot() {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return nullptr;
    const std::shared_ptr<Screen> screen = application->screen();
    return screen ? screen->root() : nullptr;
}

bool sameShape(const Surface& surface, int32_t width, int32_t height, uint32_t flags) {
    return surface.hasAlpha() == bool(flags & Surface::HasAlpha) && surface.getWidth() == width &&
           surface.getHeight() == height;
}

}  // namespace

SurfaceCache::SurfaceCache(int32_t capacity, int kind)
    : m_kind(kind), m_capacity(capacity), m_mutex(MutexRank_VelmarSurfaceCache, "VelmarSurfaceCache") {}

SurfaceCache::~SurfaceCache() {
    clear();
}

int64_t SurfaceCache::totalBytes() {
    return s_totalBytes.load();
}

void SurfaceCache::setImageCache(const std::shared_ptr<SurfaceCache>& cache) {
    std::lock_guard<std::mutex> lock(imageCacheMutex());
    imageCacheSlot() = cache;
}

std::shared_ptr<SurfaceCache> SurfaceCache::imageCache() {
    std::lock_guard<std::mutex> lock(imageCacheMutex());
    return imageCacheSlot();
}

void SurfaceCache::setRootSource(RootSource source) {
    base::ScopedMutex lock(m_mutex);
    m_rootSource = std::move(source);
}

int32_t SurfaceCache::capacity() {
    base::ScopedMutex lock(m_mutex);
    return m_capacity;
}

int64_t SurfaceCache::size() {
    base::ScopedMutex lock(m_mutex);
    return m_size;
}

size_t SurfaceCache::count() {
    base::ScopedMutex lock(m_mutex);
    return m_count;
}

bool SurfaceCache::purgeable(const CacheEntry& entry) const {
    return !entry.surface->isValid() || entry.surface.use_count() == 1;
}

void SurfaceCache::append(CacheEntry* entry) {
    entry->previous = m_tail;
    entry->next = nullptr;
    if (m_tail)
        m_tail->next = entry;
    else
        m_head = entry;
    m_tail = entry;
    ++m_count;
}

SurfaceCache::CacheEntry* SurfaceCache::remove(CacheEntry* entry) {
    CacheEntry* next = entry->next;
    (entry->previous ? entry->previous->next : m_head) = entry->next;
    (entry->next ? entry->next->previous : m_tail) = entry->previous;
    --m_count;
    m_index.erase(entry->surface.get());
    const int64_t bytes = entry->surface->byteSize();
    m_size -= bytes;
    s_totalBytes -= bytes;
    delete entry;
    return next;
}

bool SurfaceCache::touch(const std::shared_ptr<Surface>& surface) {
    if (!surface) return false;
    base::ScopedMutex lock(m_mutex);
    if (!surface->isValid()) return false;
    const auto found = m_index.find(surface.get());
    if (found == m_index.end()) return false;
    CacheEntry* entry = found->second;
    if (entry != m_tail) {
        (entry->previous ? entry->previous->next : m_head) = entry->next;
        entry->next->previous = entry->previous;
        --m_count;
        append(entry);
    }
    entry->lastUsed = int64_t(base::Time::monoMS());
    return true;
}

void SurfaceCache::insert(const std::shared_ptr<Surface>& surface) {
    if (!surface || touch(surface)) return;
    purge(surface->byteSize());
    base::ScopedMutex lock(m_mutex);
    // Another thread may have entered it meanwhile.
    if (m_index.count(surface.get())) return;
    CacheEntry* entry = new CacheEntry;
    entry->surface = surface;
    entry->lastUsed = int64_t(base::Time::monoMS());
    m_index[surface.get()] = entry;
    append(entry);
    m_size += surface->byteSize();
    s_totalBytes += surface->byteSize();
}

void SurfaceCache::purgeLocked(int64_t needed) {
    if (m_size + needed < m_capacity || !m_head) return;
    for (CacheEntry* entry = m_head; entry && m_size + needed > m_capacity;)
        entry = purgeable(*entry) ? remove(entry) : entry->next;
}

uint64_t SurfaceCache::releaseInvisible(int64_t target) {
    RootSource source;
    int64_t used;
    {
        base::ScopedMutex lock(m_mutex);
        source = m_rootSource;
        used = m_size;
    }
    const std::shared_ptr<Widget> root = source ? source() : applicationRoot();
    if (!root) return 0;
    base::ScopedMutex widgets(Widget::mutex());
    return root->purgeInvisible(m_kind == Images ? Widget::PurgeCaches : Widget::PurgeText, used, target);
}

void SurfaceCache::purge(int64_t needed) {
    if (needed < 0) {
        base::ScopedMutex lock(m_mutex);
        for (CacheEntry* entry = m_head; entry;) entry = purgeable(*entry) ? remove(entry) : entry->next;
        return;
    }
    int64_t target;
    {
        base::ScopedMutex lock(m_mutex);
        purgeLocked(needed);
        if (m_capacity == 0 || m_size + needed <= m_capacity) return;
        target = m_size - needed;
    }
    if (releaseInvisible(target) == 0) return;
    base::ScopedMutex lock(m_mutex);
    purgeLocked(needed);
}

void SurfaceCache::setCapacity(int32_t capacity) {
    {
        base::ScopedMutex lock(m_mutex);
        m_capacity = capacity;
    }
    purge(0);
}

void SurfaceCache::clear() {
    base::ScopedMutex lock(m_mutex);
    for (CacheEntry* entry = m_head; entry;) {
        CacheEntry* next = entry->next;
        delete entry;
        entry = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
    m_index.clear();
    s_totalBytes -= m_size;
    m_size = 0;
}

int64_t SurfaceCache::purgeableBytes() {
    base::ScopedMutex lock(m_mutex);
    int64_t bytes = 0;
    for (CacheEntry* entry = m_head; entry; entry = entry->next)
        if (purgeable(*entry)) bytes += entry->surface->byteSize();
    return bytes;
}

std::shared_ptr<Surface> SurfaceCache::takeMatching(int32_t width, int32_t height, uint32_t flags,
                                                    bool idleToo) {
    const int64_t need = int64_t(width) * height * 4;
    const int64_t now = int64_t(base::Time::monoMS());
    for (CacheEntry* entry = m_head; entry; entry = entry->next) {
        if (!purgeable(*entry)) continue;
        const Surface& surface = *entry->surface;
        if (!surface.isValid() || !surface.isAccelerated() || !sameShape(surface, width, height, flags))
            continue;
        const bool reusable = surface.flags() & Surface::Reusable;
        if (!reusable &&
            !(idleToo && (m_size + need > m_capacity || now - entry->lastUsed > int64_t(kIdleReuseMs))))
            continue;
        std::shared_ptr<Surface> taken = entry->surface;
        remove(entry);
        return taken;
    }
    return nullptr;
}

std::shared_ptr<Surface> SurfaceCache::createSurface(int32_t width, int32_t height, uint32_t flags) {
    const int64_t need = int64_t(width) * height * 4;
    std::shared_ptr<Surface> result;
    for (int attempt = 0; attempt < 2 && !result; ++attempt) {
        std::shared_ptr<Surface> taken;
        bool overBudget = false;
        {
            base::ScopedMutex lock(m_mutex);
            for (CacheEntry* entry = m_head; entry;) {
                if (!purgeable(*entry)) {
                    entry = entry->next;
                    continue;
                }
                const Surface& surface = *entry->surface;
                if (!surface.isValid() || !surface.isAccelerated()) {
                    entry = remove(entry);
                } else if ((surface.flags() & Surface::Reusable) &&
                           sameShape(surface, width, height, flags)) {
                    taken = entry->surface;
                    remove(entry);
                    break;
                } else {
                    entry = attempt == 1 ? remove(entry) : entry->next;
                }
            }
            overBudget = attempt == 0 && !taken && m_size + need > m_capacity;
        }
        if (overBudget) {
            releaseInvisible(0);
            base::ScopedMutex lock(m_mutex);
            taken = takeMatching(width, height, flags, true);
        }
        if (taken) {
            // The new object adopts the texture; the taken one is left empty.
            result = std::make_shared<Surface>(taken);
            break;
        }
        bool create = false;
        {
            base::ScopedMutex lock(m_mutex);
            if (attempt == 1)
                for (CacheEntry* entry = m_head; entry && m_size + need > m_capacity;)
                    entry = purgeable(*entry) ? remove(entry) : entry->next;
            if (m_capacity == 0 || m_size + need <= m_capacity) {
                create = true;
            } else if (attempt == 1) {
                base::Log::error(TRACE_VELMAR_GRAPHICS,
                                 "Failed to purge %ssurface, creating surface over budget!",
                                 m_kind == Text ? "text " : "");
                create = true;
            }
        }
        if (create) {
            result = std::make_shared<Surface>(width, height, flags);
            if (!result->isValid()) result.reset();
        }
    }
    if (!result) {
        base::Log::error(TRACE_VELMAR_GRAPHICS,
                         "Failed to create surface sized %dx%d with flags=%u exactSize=true", width, height,
                         flags);
        return nullptr;
    }
    if (!result->isAccelerated())
        base::Log::info(TRACE_VELMAR_SURFACE, "Created non-accelerated surface: %s",
                        result->describe().c_str());
    result->setReusable(flags & Surface::Reusable);
    insert(result);
    return result;
}

std::vector<std::shared_ptr<Surface>> SurfaceCache::list(const std::string& text,
                                                         const std::shared_ptr<Surface>& item,
                                                         int64_t index) {
    return listMatching(text, item.get(), index);
}

std::vector<std::shared_ptr<Surface>> SurfaceCache::list(const DiskCache::ListFilter& filter) {
    return listMatching(filter.text, filter.item, filter.index);
}

std::vector<std::shared_ptr<Surface>> SurfaceCache::listMatching(const std::string& text, const void* item,
                                                                 int64_t index) {
    std::vector<std::shared_ptr<Surface>> found;
    base::ScopedMutex lock(m_mutex);
    int64_t i = 0;
    for (CacheEntry* entry = m_head; entry; entry = entry->next, ++i) {
        bool match;
        if (!item && index == -1 && text.empty())
            match = true;
        else
            match = i == index || (item && entry->surface.get() == item) ||
                    (!text.empty() && entry->surface->describe().find(text) != std::string::npos);
        if (match) found.push_back(entry->surface);
    }
    return found;
}

void SurfaceCache::dump(const std::string& text, uint64_t number, int64_t index) {
    dumpEntries(text, number, ~uint64_t(0), index);
}

void SurfaceCache::dump(const DiskCache::DumpOptions& options) {
    dumpEntries(options.text, uint32_t(options.number), 0xFFFFFFFFu, options.index);
}

void SurfaceCache::dumpEntries(const std::string& text, uint64_t number, uint64_t mask, int64_t index) {
    const bool listForm = number == 0 && index == -1;
    const std::string directory = listForm ? std::string() : DumpFiles::directory();
    base::ScopedMutex lock(m_mutex);
    const int64_t now = int64_t(base::Time::monoMS());
    int purgeableCount = 0, usedCount = 0, shownCount = 0;
    int64_t purgeableSize = 0, usedSize = 0, shownSize = 0;
    size_t i = 0;
    for (CacheEntry* entry = m_head; entry; entry = entry->next, ++i) {
        const bool free = purgeable(*entry);
        const int64_t bytes = entry->surface->byteSize();
        if (free) {
            ++purgeableCount;
            purgeableSize += bytes;
        } else {
            ++usedCount;
            usedSize += bytes;
        }
        const std::string description = entry->surface->describe();
        if (listForm) {
            if (!text.empty() && description.find(text) == std::string::npos) continue;
            base::Log::warn(TRACE_VELMAR_SURFACE, " [%zu] %d:%lld [%s]", i, free ? 1 : 0,
                            static_cast<long long>(entry->lastUsed > now ? 0 : now - entry->lastUsed),
                            description.c_str());
        } else {
            const uint64_t identity = uint64_t(reinterpret_cast<uintptr_t>(entry->surface.get())) & mask;
            if (int64_t(i) != index && (number == 0 || identity != number)) continue;
            if (!directory.empty()) {
                const std::string path = directory + "/surface_" + std::to_string(s_dumpNumber++);
                if (SurfaceDecoder::postWrite(SurfaceDecoder::decoders(), entry->surface, path))
                    base::Log::warn(TRACE_VELMAR_SURFACE, " [%zu] %d [%s] DUMPED %s", i, free ? 1 : 0,
                                    description.c_str(), path.c_str());
            }
        }
        ++shownCount;
        shownSize += bytes;
    }
    const int percent = m_capacity ? int(float(m_size) / float(m_capacity) * 100.0f) : 0;
    base::Log::warn(
        TRACE_VELMAR_SURFACE, "%sSurface Cache(%lld): (%d/%lld)::(%d/%lld)==(%zu/%lld)(%d/%lld) [%d] [%d%%]",
        m_kind == Text ? "Text " : "", static_cast<long long>(s_totalBytes.load()), purgeableCount,
        static_cast<long long>(purgeableSize), usedCount, static_cast<long long>(usedSize), m_index.size(),
        static_cast<long long>(m_size), shownCount, static_cast<long long>(shownSize), m_capacity, percent);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
