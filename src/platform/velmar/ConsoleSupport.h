#ifndef QUORVEX_VELMAR_CONSOLESUPPORT_H
#define QUORVEX_VELMAR_CONSOLESUPPORT_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DiskCache.h"

namespace quorvex {
namespace application {
namespace velmar {

// A cache entry as a developer names it: "\"text\"" by the text between the
// quotes, "0x.." by its address (hexadecimal), a leading digit by its
// position (decimal), anything else (the empty word too) by that text.
struct CacheEntryName {
    enum Kind { Text, Address, Position };
    Kind kind = Text;
    std::string text;
    uint64_t address = 0;
    int64_t position = -1;
};
CacheEntryName parseCacheKey(const std::string& word);

// Applies one argument word of the cache dumps as parseCacheKey reads it:
// the text, the number (the address's low 32 bits) or the index.
void parseDumpOption(DiskCache::DumpOptions& options, const std::string& word);

// The words from that index on, joined with single blanks.
std::string joinedWords(const std::vector<std::string>& words, size_t from);

// A new file for the console's output, or null. Only the base name of the
// given path counts: the file goes into the private dump directory
// (DumpFiles), a non-empty file of that name is kept as name + ".bak", and
// the open never follows a link nor reuses an existing entry.
FILE* openWithBackup(const std::string& path);
// Where openWithBackup puts the file of that path ("" without a usable
// dump directory).
std::string dumpPath(const std::string& path);

// The console line list: at most 100 records, newest last.
void addConsoleLine(uintptr_t tag, const std::string& text);
void dumpConsoleLines();

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
