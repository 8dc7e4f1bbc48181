#ifndef QUORVEX_VELMAR_SAMPLE_H
#define QUORVEX_VELMAR_SAMPLE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

// One timing sample, and the process-wide sample store with its sampling
// flag (the console's "g" and "sample" commands, the bridge's addSample).
class Sample {
public:
    uint64_t time = 0;
    unsigned long thread = 0;
    std::string name;
    base::Variant value;

    // Logs the sample while sampling is on; nothing is stored.
    static void add(const std::string& name, const base::Variant& value);
    // Writes the stored samples to the file (or the log without one), logs
    // their count and empties the store.
    static void dump(FILE* file);
    static void clear();
    static bool isSampling();
    // "start" and "stop".
    static void setSampling(bool on);
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
