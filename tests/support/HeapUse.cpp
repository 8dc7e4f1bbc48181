#include "HeapUse.h"

#include <atomic>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZV_HEAP_HOOKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZV_HEAP_HOOKS 1
#endif

#ifdef ZV_HEAP_HOOKS
// The sanitizer runtimes' allocator hooks (their header is not installed
// with every compiler).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                              void (*)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* pointer);
}
#endif

namespace quorvex {
namespace test {
namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

#ifdef ZV_HEAP_HOOKS
void onAllocate(const volatile void*, size_t size) {
    if (!counting.load(std::memory_order_relaxed)) return;
    const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

void onFree(const volatile void* pointer) {
    if (!counting.load(std::memory_order_relaxed) || !pointer) return;
    liveBytes.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(pointer)));
}
#endif

}  // namespace

bool heapUseCounted() {
#ifdef ZV_HEAP_HOOKS
    return true;
#else
    return false;
#endif
}

HeapUse heapUseDuring(const std::function<void()>& work) {
#ifdef ZV_HEAP_HOOKS
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(onAllocate, onFree) != 0;
    (void)installed;
#endif
    liveBytes = 0;
    peakBytes = 0;
    counting = true;
    work();
    counting = false;
    HeapUse use;
    use.peak = peakBytes.load();
    use.end = liveBytes.load();
    return use;
}

}  // namespace test
}  // namespace quorvex
