#ifndef QUORVEX_BENCH_NOTHROWNEW_H
#define QUORVEX_BENCH_NOTHROWNEW_H

#include <cstddef>
#include <new>

// For a benchmark that replaces operator new(size_t) and operator delete
// (to count what is allocated): the nothrow forms over them, as libstdc++'s
// own do. AddressSanitizer brings nothrow forms of its own that do not call
// the replaced ones, so a block from `new (std::nothrow)` (LLVM in Mesa's
// driver takes them) would reach the replaced delete, a mismatch it reports.
// Included by the one file of the program that replaces the two.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete(p);
}

#endif
