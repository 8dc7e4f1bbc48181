// The leak checker's line for the script engine, built into every program
// that runs it in the AddressSanitizer trees, and the frames that line needs.
//
// Under the sanitizer the engine takes its memory from the C library's
// allocator through its system heap (the pas_system_heap_* functions it
// exports and calls through its own symbol table). It keeps much of that for
// the life of the process and refers to it only in forms the checker cannot
// follow, so at exit the checker takes it for leaks. Those entry points pass
// the call on without a frame of their own, and the engine's own functions
// keep no frame chain, so such an allocation's recorded stack ends in an
// unnamed frame of the engine: nothing but the engine as a whole could name
// it, and the engine's frames also lie under every callback of ours that
// page script calls. Defined here, the entry points bind in place of the
// engine's, do what the engine's do (the C library's allocator) and keep a
// frame: the line names them, so only the engine's own allocations are left
// out, and what a callback of ours allocates and loses is still reported.
// (What the engine allocates on our behalf and we fail to hand back, a text
// never released, is left out with them.)
#include <cstddef>
#include <cstdlib>

namespace {

// The result leaves the function only after this, so the call to the
// allocator stays a call and this frame stays on the stack.
inline void* keptInFrame(void* result) {
    asm volatile("" : : "r"(result) : "memory");
    return result;
}

}  // namespace

extern "C" {

void* pas_system_heap_malloc(size_t size) {
    return keptInFrame(std::malloc(size));
}

void* pas_system_heap_malloc_compact(size_t size) {
    return keptInFrame(std::malloc(size));
}

void* pas_system_heap_memalign(size_t alignment, size_t size) {
    return keptInFrame(std::aligned_alloc(alignment, size));
}

void* pas_system_heap_memalign_compact(size_t alignment, size_t size) {
    return keptInFrame(std::aligned_alloc(alignment, size));
}

void* pas_system_heap_realloc(void* old, size_t size) {
    return keptInFrame(std::realloc(old, size));
}

void* pas_system_heap_realloc_compact(void* old, size_t size) {
    return keptInFrame(std::realloc(old, size));
}

// The leak checker reads this list at start-up, from the program itself.
const char* __lsan_default_suppressions() {
    return "leak:pas_system_heap_\n";
}

}  // extern "C"
