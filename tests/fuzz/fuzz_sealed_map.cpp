// Feeds arbitrary bytes to the device's sealed map: to the unsealing with a
// fixed key, and to the reader of the plain entries, whose accepted input
// must be exactly what the writer makes of the entries read.
#include "SealedMap.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using quorvex::platform::SealedMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<unsigned char> key(SealedMap::KeySize, 0x33);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SealedMap::Map map;
    SealedMap::unseal(bytes, key, map);
    if (SealedMap::decodeEntries(bytes, map) && SealedMap::encodeEntries(map) != bytes) __builtin_trap();
    return 0;
}
