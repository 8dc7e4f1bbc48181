#ifndef QUORVEX_UTIL_MEMORYREPORT_H
#define QUORVEX_UTIL_MEMORYREPORT_H

#include <sys/types.h>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace util {

// Memory counters in the unit of the smaps file, kilobytes. Shared and
// Private are the sums of their clean and dirty halves.
struct MemoryCounters {
    uint64_t Rss = 0;
    // Kept for the layout of the report; the reader fills nothing in.
    uint64_t Pss = 0;
    uint64_t Swap = 0;
    uint64_t Shared = 0;
    uint64_t Shared_Clean = 0;
    uint64_t Shared_Dirty = 0;
    uint64_t Private = 0;
    uint64_t Private_Clean = 0;
    uint64_t Private_Dirty = 0;
};

// The memory of one mapped object, summed over all of its mappings.
// Anonymous mappings share the section with the empty name.
struct MemorySection : MemoryCounters {
    std::string name;
};

// A process's memory map summarised per mapped object, largest resident
// size first; its own counters are the totals over the whole process.
class MemoryReport : public MemoryCounters {
public:
    // Parses /proc/<pid>/smaps (pid -1: this process) into the report,
    // adding to what an earlier read left. False when the file cannot be
    // opened; the report is then unchanged.
    bool read(pid_t pid = -1);
    // The same over any text in the smaps layout.
    void parse(std::istream& in);

    std::vector<std::shared_ptr<MemorySection>> sections;
};

// The text of /proc/<pid>/smaps (pid -1: this process) into out; false and
// out untouched when the file cannot be opened.
bool readSmaps(std::string& out, pid_t pid = -1);

}  // namespace util
}  // namespace quorvex

#endif
