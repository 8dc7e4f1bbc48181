// The TV's UTF-16 texts into UTF-8 and back: output always well formed,
// terminated and within the capacity given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "EpgSQLPluginVarnholtUtil.h"
#include "FuzzQuietLogs.h"

namespace {

// Whether bytes are well-formed UTF-8 without surrogates.
bool wellFormed(const unsigned char* text, size_t length) {
    for (size_t i = 0; i < length;) {
        const unsigned char c = text[i];
        size_t n = c < 0x80             ? 1
                   : (c & 0xE0) == 0xC0 ? 2
                   : (c & 0xF0) == 0xE0 ? 3
                   : (c & 0xF8) == 0xF0 ? 4
                                        : 0;
        if (n == 0 || i + n > length) return false;
        unsigned cp = n == 1 ? c : c & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            if ((text[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (text[i + k] & 0x3F);
        }
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int capacity = data[0] + 1;
    const int count = static_cast<int8_t>(data[1]);
    std::vector<uint16_t> units((size - 2) / 2 + 1, 0);
    for (size_t i = 0; i + 1 < size - 2; i += 2)
        units[i / 2] = static_cast<uint16_t>(data[2 + i] << 8 | data[3 + i]);
    std::vector<unsigned char> out(static_cast<size_t>(capacity) + 1, 0xEE);
    const int limited = count < 0 ? count : std::min<int>(count, static_cast<int>(units.size()));
    const int written = t_conv_UTF16_to_UTF8(units.data(), limited, out.data(), capacity);
    if (written < 0 || written >= capacity || out[static_cast<size_t>(written)] != 0 || out[capacity] != 0xEE)
        __builtin_trap();
    if (!wellFormed(out.data(), static_cast<size_t>(written))) __builtin_trap();

    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
    std::memcpy(copy, data, size);
    char* text = t_change_PirelStr_to_UTF8(copy, static_cast<int>(size), 1);
    if (text && !wellFormed(reinterpret_cast<unsigned char*>(text), std::strlen(text))) __builtin_trap();
    std::free(text);

    std::vector<uint16_t> back(static_cast<size_t>(capacity), 0xEEEE);
    const int n = t_conv_UTF8_to_UTF16(data, static_cast<int>(size), back.data(), capacity);
    if (n < 0 || n >= capacity || back[static_cast<size_t>(n)] != 0) __builtin_trap();
    std::free(t_change_UTF8_to_PirelStr(reinterpret_cast<const char*>(text ? "x" : "")));
    return 0;
}
