// The platform library's text conversions on any bytes and any units, in
// every scheme and capacity: nothing is written past the capacity, and
// UTF-8 that the library writes reads back as the units it came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PCWString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int capacity = data[0] % 48;
    std::vector<char> text(data + 1, data + size);
    text.push_back(0);
    std::vector<unsigned short> units((size - 1) / 2 + 1, 0);
    std::memcpy(units.data(), data + 1, (size - 1) / 2 * 2);

    for (int scheme = -1; scheme <= 4; ++scheme) {
        std::vector<unsigned short> wide(static_cast<size_t>(capacity) + 1, 0xBEEF);
        int count = -1;
        PCWString::Convert(wide.data(), text.data(), capacity, scheme, &count);
        if (count > capacity || wide[static_cast<size_t>(capacity)] != 0xBEEF) __builtin_trap();

        std::vector<char> narrow(static_cast<size_t>(capacity) + 1, 0x7F);
        count = -1;
        PCWString::Convert(narrow.data(), units.data(), capacity, scheme, &count);
        if (count > capacity || narrow[static_cast<size_t>(capacity)] != 0x7F) __builtin_trap();
        if (scheme != PCWString::SCHEME_UTF8 || count < 0 || count >= capacity) continue;
        // Complete UTF-8 (terminated) converts back to the same units.
        std::vector<unsigned short> back(static_cast<size_t>(capacity) + 1, 0);
        int units16 = 0;
        PCWString::Convert(back.data(), narrow.data(), capacity + 1, PCWString::SCHEME_UTF8, &units16);
        for (int i = 0; i + 1 < units16; ++i)
            if (back[static_cast<size_t>(i)] != units[static_cast<size_t>(i)]) __builtin_trap();
    }
    return 0;
}
