// Feeds arbitrary stored "CriticalErrors" values to the critical-record
// loader: as they are (Base64 of zlib data) and as the JSON text inside
// one. Every record read carries the critical flag, and what was read
// stores and reads back with the same levels, texts and types.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZLib.h"
#include "ZelpLogSink.h"

using quorvex::base::Log;
using quorvex::zelp::ZelpLogSink;

namespace {

void check(const std::string& stored) {
    const std::vector<Log::Message> records = ZelpLogSink::decodeCriticalRecords(stored);
    for (const Log::Message& record : records)
        if (!record.marked) __builtin_trap();
    const std::vector<Log::Message> again =
        ZelpLogSink::decodeCriticalRecords(ZelpLogSink::encodeCriticalRecords(records));
    if (again.size() != records.size()) __builtin_trap();
    for (size_t i = 0; i < records.size(); ++i)
        if (again[i].level != records[i].level || again[i].text != records[i].text ||
            again[i].type != records[i].type)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text);
    std::string stored;
    if (quorvex::base::ZLib::compressBase64(stored, text).ok()) check(stored);
    return 0;
}
