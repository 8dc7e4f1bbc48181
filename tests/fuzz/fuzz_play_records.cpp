// Feeds arbitrary text to the reader of stored play records, as the
// persistor reads a queue: record after record until the text fails. A
// record that reads back must write a text that reads to the same record.
#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>

#include "MoviePlaydata.h"

using quorvex::zelp::MoviePlaydata;

namespace {

std::string written(const MoviePlaydata& record) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    record.serializeRecord(out);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    in.imbue(std::locale::classic());
    for (int records = 0; records < 64; ++records) {
        MoviePlaydata record;
        record.parseRecord(in);
        if (!in) break;
        // Account keys with white space or bars cannot come back as one
        // word; the device's keys never hold them.
        if (record.accountKey.find_first_of(" \t\n\v\f\r|") != std::string::npos) continue;
        const std::string text = written(record);
        std::istringstream again(text);
        again.imbue(std::locale::classic());
        MoviePlaydata copy;
        copy.parseRecord(again);
        if (!again || written(copy) != text) __builtin_trap();
    }
    return 0;
}
