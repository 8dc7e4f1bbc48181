// The process's global allocation functions. Programs of the system test
// every allocation for null, so these return null instead of throwing;
// whatever calls them must be compiled with -fcheck-new (the library's
// users get it from its target), or the compiler may drop those tests.
#include <cstdlib>
#include <new>

// Named on every link of the library (its target asks the linker for it),
// so that this file is linked even where a runtime loaded before the
// library already defines the allocation functions: the program's own
// definitions then take precedence over the runtime's.
extern "C" const char qzr_global_allocation = 0;

void* operator new(std::size_t size) {
    return std::malloc(size);
}

void* operator new[](std::size_t size) {
    return std::malloc(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
}

void operator delete(void* pointer) noexcept {
    if (pointer) std::free(pointer);
}

void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    if (pointer) std::free(pointer);
}

void operator delete[](void* pointer) noexcept {
    if (pointer) std::free(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    if (pointer) std::free(pointer);
}

// The sized forms that C++14 compilers call must free what the forms above
// allocated, whatever runtime (a sanitizer's among them) defines them too.
void operator delete(void* pointer, std::size_t) noexcept {
    if (pointer) std::free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    if (pointer) std::free(pointer);
}
