#include "FreetypeLibrary.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

base::Mutex& textEngineMutex() {
    // Never destroyed: faces may be closed from static destructors.
    static base::Mutex* mutex = new base::Mutex(MutexRank_Unranked, "VelmarTextEngine");
    return *mutex;
}

namespace ftcache {
namespace {

SystemAllocator g_allocator;
FT_Library g_library = nullptr;
int g_openFaces = 0;
FreetypeCache* g_cache = nullptr;

struct ErrorText {
    int code;
    const char* text;
};
#undef FTERRORS_H_
#undef __FTERRORS_H__
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST
#define FT_ERROR_END_LIST
const ErrorText kErrorTexts[] = {
#include FT_ERRORS_H
};

FreetypeMemory& fromRecord(FT_Memory memory) {
    // The record is the first member, so its address is the owner's.
    return *reinterpret_cast<FreetypeMemory*>(memory);
}

}  // namespace

FreetypeMemory::FreetypeMemory() {
    record.user = nullptr;
    record.alloc = FreetypeMemoryAlloc;
    record.free = FreetypeMemoryFree;
    record.realloc = FreetypeMemoryRealloc;
}

FreetypeMemory& accountedMemory() {
    // Static and never destroyed: the library may outlive the cache and
    // the last faces may close at any time up to the process's end.
    static FreetypeMemory* memory = new FreetypeMemory();
    return *memory;
}

long accountedBytes() {
    FreetypeMemory& memory = accountedMemory();
    base::ScopedMutex lock(memory.mutex);
    return memory.total;
}

void setSystemAllocator(const SystemAllocator& allocator) {
    g_allocator = allocator;
}

FT_Library library() {
    return g_library;
}

int openFaceCount() {
    return g_openFaces;
}

FreetypeCache* currentCache() {
    return g_cache;
}

void setCurrentCache(FreetypeCache* cache) {
    g_cache = cache;
}

void createLibrary(FT_Memory memory) {
    FT_Library created = nullptr;
    const FT_Error error = FT_New_Library(memory, &created);
    g_library = error == 0 ? created : nullptr;
    if (error == 0 && created) {
        FT_Add_Default_Modules(created);
    } else {
        base::Log::error(TRACE_VELMAR_TEXT, "FreeType: Unable to initialize freetype: %s",
                         errorString(error));
    }
}

void faceOpened() {
    ++g_openFaces;
}

void faceClosed() {
    --g_openFaces;
    if (g_openFaces == 0 && !g_cache && g_library) {
        FT_Done_Library(g_library);
        g_library = nullptr;
    }
}

void closeLibraryIfUnused() {
    if (g_openFaces == 0 && g_library) {
        FT_Done_Library(g_library);
        g_library = nullptr;
    }
}

const char* errorString(int error) {
    // The codes and texts of FreeType's error list that this engine has
    // always reported; newer codes read "unknown".
    static const struct {
        int low;
        int high;
    } known[] = {{0, 11},  {16, 23},   {32, 40},   {48, 49},   {64, 65},  {81, 88},
                 {96, 99}, {112, 112}, {128, 155}, {160, 163}, {176, 186}};
    bool listed = false;
    for (const auto& range : known) listed = listed || (error >= range.low && error <= range.high);
    if (!listed) return "unknown";
    for (const ErrorText& entry : kErrorTexts)
        if (entry.code == error) return entry.text;
    return "unknown";
}

uint32_t mappedFontBytes() {
    return mappedFontBytes("/proc/self/maps");
}

uint32_t mappedFontBytes(const char* mapsPath) {
    FILE* file = std::fopen(mapsPath, "r");
    if (!file) return 0;
    uint32_t total = 0;
    char line[1024];
    while (std::fgets(line, sizeof(line), file)) {
        const size_t length = std::strlen(line);
        if (length <= 4 || std::memcmp(line + length - 5, ".ttf", 4) != 0) continue;
        const char* blank = std::strchr(line, ' ');
        if (!blank || blank == line) continue;
        const char* dash = static_cast<const char*>(std::memchr(line, '-', size_t(blank - line)));
        if (!dash || dash == line) continue;
        // Addresses of any width: this machine maps above 4 GiB.
        auto parse = [](const char* begin, const char* end, unsigned long long* value) {
            if (end - begin < 1 || end - begin > 16) return false;
            *value = 0;
            for (const char* c = begin; c < end; ++c) {
                if (!std::isxdigit(static_cast<unsigned char>(*c))) return false;
                *value =
                    *value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(*c))
                                               ? *c - '0'
                                               : std::tolower(static_cast<unsigned char>(*c)) - 'a' + 10);
            }
            return true;
        };
        unsigned long long start = 0;
        unsigned long long end = 0;
        if (!parse(line, dash, &start) || !parse(dash + 1, blank, &end)) continue;
        if (end >= start) total += uint32_t(end - start);
    }
    std::fclose(file);
    return total;
}

}  // namespace ftcache
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

using quorvex::application::velmar::ftcache::FreetypeMemory;

extern "C" {

void* FreetypeMemoryAlloc(FT_Memory memory, long size) {
    void* block = quorvex::application::velmar::ftcache::g_allocator.malloc(size_t(size));
    // A failed allocation records nothing: FreeType reports out of memory.
    if (!block) return nullptr;
    FreetypeMemory& accounting = quorvex::application::velmar::ftcache::fromRecord(memory);
    quorvex::base::ScopedMutex lock(accounting.mutex);
    accounting.blocks[block] = size;
    accounting.total += size;
    return block;
}

void FreetypeMemoryFree(FT_Memory memory, void* block) {
    FreetypeMemory& accounting = quorvex::application::velmar::ftcache::fromRecord(memory);
    {
        // The record goes before the block, so that another thread's
        // allocation at the same address is never taken for this one.
        quorvex::base::ScopedMutex lock(accounting.mutex);
        auto it = accounting.blocks.find(block);
        if (it == accounting.blocks.end()) {
            quorvex::base::Log::error(TRACE_VELMAR_TEXT, "FreetypeMemoryFree: block not found: %p", block);
        } else {
            accounting.total -= it->second;
            accounting.blocks.erase(it);
        }
    }
    quorvex::application::velmar::ftcache::g_allocator.free(block);
}

void* FreetypeMemoryRealloc(FT_Memory memory, long currentSize, long newSize, void* block) {
    void* moved = quorvex::application::velmar::ftcache::g_allocator.realloc(block, size_t(newSize));
    // A failed reallocation leaves the old block with FreeType, so its
    // record and the total stay as they are.
    if (!moved) return nullptr;
    FreetypeMemory& accounting = quorvex::application::velmar::ftcache::fromRecord(memory);
    quorvex::base::ScopedMutex lock(accounting.mutex);
    if (moved != block) {
        auto it = accounting.blocks.find(block);
        if (it == accounting.blocks.end()) {
            quorvex::base::Log::error(TRACE_VELMAR_TEXT, "FreetypeMemoryRealloc: block not found: %p", block);
        } else {
            accounting.blocks.erase(it);
        }
    }
    accounting.blocks[moved] = newSize;
    accounting.total += newSize - currentSize;
    return moved;
}
}
