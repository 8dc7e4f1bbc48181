// What the C++ of the shared library needs at run time, so that it links
// against the C library alone: heap objects live in malloc's heap, and a
// pure virtual call (a destroyed object used) ends the process. The linker
// script keeps these names inside the library.
#include <stdlib.h>

void* operator new(size_t size) {
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) abort();
    return block;
}

void operator delete(void* block) noexcept {
    free(block);
}

void operator delete(void* block, size_t) noexcept {
    free(block);
}

extern "C" void __cxa_pure_virtual() {
    abort();
}
