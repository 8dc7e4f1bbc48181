#ifndef QUORVEX_VELMAR_FREETYPELIBRARY_H
#define QUORVEX_VELMAR_FREETYPELIBRARY_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include FT_SIZES_H

#include <cstdint>
#include <cstdlib>
#include <map>

#include "Mutex.h"

namespace quorvex {
namespace application {
namespace velmar {

// The text engine's one lock. FreeType's library, faces and sizes and the
// font caches built on them are not thread-safe, while fonts are loaded,
// measured and drawn from the UI thread, the animation thread and decoder
// threads alike; every operation on them holds this recursive mutex.
// Take it before the font manager's cache mutex, never after.
base::Mutex& textEngineMutex();

namespace ftcache {

class FreetypeCache;

// The counting memory record FreeType is created with. FreeType passes its
// address to the three callbacks, which reach total and block map from it.
// The instance the library uses has static storage (see accountedMemory),
// so that faces closed after the cache, and the library closed with the
// last of them, are still counted safely.
struct FreetypeMemory {
    FT_MemoryRec_ record{};
    long total = 0;
    std::map<void*, long> blocks;
    base::Mutex mutex{MutexRank_Default, "FreeTypeMemoryMutex"};

    FreetypeMemory();
};

// The process's accounted memory record: lives until the process ends.
FreetypeMemory& accountedMemory();

// The bytes FreeType holds according to the accounting.
long accountedBytes();

// The system allocator the callbacks use; tests put a failing one in.
struct SystemAllocator {
    void* (*malloc)(size_t) = std::malloc;
    void (*free)(void*) = std::free;
    void* (*realloc)(void*, size_t) = std::realloc;
};
void setSystemAllocator(const SystemAllocator& allocator);

// The process-wide library: null before the first cache and after closing.
FT_Library library();
// Faces open now (counted by CacheFace).
int openFaceCount();
// The one cache, or null.
FreetypeCache* currentCache();

// Text of a FreeType error code; "unknown" for codes without one.
const char* errorString(int error);

// Bytes of ".ttf" files mapped into this process.
uint32_t mappedFontBytes();
// The same over a maps file of another path (tests).
uint32_t mappedFontBytes(const char* mapsPath);

// Used by FreetypeCache and CacheFace.
void setCurrentCache(FreetypeCache* cache);
void createLibrary(FT_Memory memory);
void faceOpened();
void faceClosed();
void closeLibraryIfUnused();

}  // namespace ftcache
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

extern "C" {
void* FreetypeMemoryAlloc(FT_Memory memory, long size);
void FreetypeMemoryFree(FT_Memory memory, void* block);
void* FreetypeMemoryRealloc(FT_Memory memory, long currentSize, long newSize, void* block);
}

#endif
