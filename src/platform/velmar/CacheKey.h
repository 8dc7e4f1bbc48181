#ifndef QUORVEX_VELMAR_CACHEKEY_H
#define QUORVEX_VELMAR_CACHEKEY_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace application {
namespace velmar {

// Which cache entries an inspection path names: by text in the entry's
// description, by address, or by position; nothing set names every entry.
struct CacheKey {
    std::string text;
    uintptr_t address = 0;
    int position = -1;

    // "\"text\"" (quotes kept off), "0x<hex>", "<decimal>", else the text.
    // Numbers that do not fit stop at the largest value.
    static CacheKey parse(const std::string& text);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
