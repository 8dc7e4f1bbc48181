#ifndef QUORVEX_BASE_RESOURCES_H
#define QUORVEX_BASE_RESOURCES_H

#include <string>

namespace quorvex {
namespace base {

// Compiled-in files, consulted by the file operations of Configuration
// before the disk. The table is absent until the first entry is added; the
// bytes are never copied, so they must stay valid for the life of the process.
namespace resources {

struct ResourceEntry {
    const char* tag;  // shown before the resource in listings, and filtered on
    const unsigned char* begin;
    const unsigned char* end;  // one past the last byte
};

// Registers (or replaces) a resource under its name relative to the data path.
void add(const std::string& name, const char* tag, const unsigned char* begin, const unsigned char* end);
// Runs of "/" count as one, and a leading data path with its "/" is ignored;
// null when the table is absent or has no such name.
const ResourceEntry* find(const std::string& name);
// Deletes the table; the bytes stay where they are.
void clear();

}  // namespace resources
}  // namespace base
}  // namespace quorvex

#endif
