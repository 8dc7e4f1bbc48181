#include "PreProcess.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ModelFile.h"

namespace {

enum Section {
    None = -1,
    SecPNUM,
    SecNMD,
    SecPMD,
    SecSymbols,
    SecAbbreviation,
    SecInitialism,
    SecAcronym,
    SecCount
};

const char* const kHeaders[SecCount] = {"[pNUM]",         "[nMD]",        "[pMD]",    "[symbols]",
                                        "[abbreviation]", "[initialism]", "[acronym]"};
// The readers keep a field in 64 bytes.
const size_t kMaxField = 63;
// A section holds at most this many entries; further lines are ignored.
const int kMaxEntries = 100000;

char* duplicate(const char* text, size_t length) {
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) abort();
    memcpy(copy, text, length);
    copy[length] = 0;
    return copy;
}

// One entry line split into its fields, checked against the readers'
// limits. The line is a piece of at most 127 bytes without its line feed.
struct Entry {
    const char* first;
    size_t firstLength;
    const char* second;
    size_t secondLength;
};

bool isPair(int section) {
    return section == SecSymbols || section == SecAbbreviation || section == SecAcronym;
}

// A decimal integer as the C library reads it, limited to 16 bits.
int16_t readLength(const char* text) {
    return static_cast<int16_t>(atoi(text));
}

// Splits the line; null when it is accepted, else why it is not.
const char* splitEntry(int section, const char* line, size_t length, Entry* entry) {
    entry->first = line;
    entry->firstLength = length;
    entry->second = "";
    entry->secondLength = 0;
    if (section == SecPNUM || isPair(section)) {
        const char* blank = static_cast<const char*>(memchr(line, ' ', length));
        if (blank == nullptr || blank + 1 == line + length) return "no second field";
        entry->firstLength = static_cast<size_t>(blank - line);
        entry->second = blank + 1;
        entry->secondLength = length - entry->firstLength - 1;
    }
    if (entry->firstLength > kMaxField || entry->secondLength > kMaxField)
        return "a field longer than 63 bytes";
    // The normalised text carries its own marks: a reading must not bring
    // one in.
    for (const char* p = line; p < line + length; ++p)
        if (*p == 0x0C || *p == 0x1B) return "a conversion or split mark in an entry";
    if (section == SecPNUM) {
        char number[kMaxField + 1];
        memcpy(number, entry->second, entry->secondLength);
        number[entry->secondLength] = 0;
        // A long number is read as its prefix, a middle group and four
        // digits: the prefix must leave room for the last four.
        const int total = readLength(number);
        if (total > 8 && entry->firstLength > static_cast<size_t>(total - 4))
            return "a telephone prefix longer than its length less four";
    }
    return nullptr;
}

struct Sections {
    int counts[SecCount];
};

// Reads the file through a 128-byte buffer and calls each(section, entry)
// for every accepted entry line. With report, a file that is named but
// cannot be read and refused lines are named; no path (model.ini without
// SB) is no dictionary, which is optional, and says nothing.
template <typename Each>
bool readDictionary(const char* path, bool report, Each each) {
    if (path[0] == 0) return false;
    const char* fault = nullptr;
    FILE* file = OpenModelFile(path, "r", &fault);
    if (file == nullptr) {
        if (report && fault == kModelFileMissing)
            fprintf(stderr, "Error: dictionary(%s) %s.\n", path, fault);
        else if (report)
            fprintf(stderr, "Error: dictionary(%s) refused: %s.\n", path, fault);
        return false;
    }
    char buffer[128];
    int section = None;
    int taken[SecCount] = {};
    for (long piece = 1; ModelFileHasRoom(file) && fgets(buffer, sizeof buffer, file) != nullptr; ++piece) {
        if (buffer[0] == ' ' || buffer[0] == '\n') continue;
        if (buffer[0] == '[') {
            for (int s = 0; s < SecCount; ++s)
                if (strncmp(buffer, kHeaders[s], strlen(kHeaders[s])) == 0) section = s;
            continue;
        }
        if (section == None || taken[section] >= kMaxEntries) continue;
        size_t length = strlen(buffer);
        if (length > 0 && buffer[length - 1] == '\n') --length;
        Entry entry;
        const char* refused = splitEntry(section, buffer, length, &entry);
        if (refused != nullptr) {
            if (report)
                fprintf(stderr, "Error: dictionary(%s) piece %ld skipped: %s.\n", path, piece, refused);
            continue;
        }
        ++taken[section];
        each(section, entry);
    }
    fclose(file);
    return true;
}

template <typename T>
T* allocateArray(int count) {
    T* array = static_cast<T*>(calloc(static_cast<size_t>(count) + 1, sizeof(T)));
    if (array == nullptr) abort();
    return array;
}

WordPair* makePair(const char* key, size_t keyLength, const char* reading, size_t readingLength) {
    WordPair* pair = static_cast<WordPair*>(malloc(sizeof(WordPair)));
    if (pair == nullptr) abort();
    pair->key = duplicate(key, keyLength);
    pair->reading = duplicate(reading, readingLength);
    return pair;
}

WordPair** pairArray(PreProcess* pp, int section) {
    return section == SecSymbols        ? pp->dictSymbols
           : section == SecAbbreviation ? pp->dictAbbreviation
                                        : pp->dictAcronym;
}

char** wordArray(PreProcess* pp, int section) {
    return section == SecNMD ? pp->dictNMD : section == SecPMD ? pp->dictPMD : pp->dictInitialism;
}

void freeWords(char** words) {
    for (int i = 0;; ++i) {
        const bool last = words[i][0] == 0;
        free(words[i]);
        if (last) break;
    }
    free(words);
}

void freePairs(WordPair** pairs) {
    for (int i = 0;; ++i) {
        const bool last = pairs[i]->key[0] == 0 && pairs[i]->reading[0] == 0;
        free(const_cast<char*>(pairs[i]->key));
        free(const_cast<char*>(pairs[i]->reading));
        free(pairs[i]);
        if (last) break;
    }
    free(pairs);
}

}  // namespace

int InitPreProcess_kr(PreProcess* pp, const char* path) {
    Load_PreProcess(pp, path);
    return 0;
}

int Load_PreProcess(PreProcess* pp, const char* path) {
    Sections sizes = {};
    readDictionary(path, true, [&](int section, const Entry&) { ++sizes.counts[section]; });
    pp->dictPNUM = allocateArray<PNumEntry>(sizes.counts[SecPNUM]);
    pp->dictNMD = allocateArray<char*>(sizes.counts[SecNMD]);
    pp->dictPMD = allocateArray<char*>(sizes.counts[SecPMD]);
    pp->dictSymbols = allocateArray<WordPair*>(sizes.counts[SecSymbols]);
    pp->dictAbbreviation = allocateArray<WordPair*>(sizes.counts[SecAbbreviation]);
    pp->dictInitialism = allocateArray<char*>(sizes.counts[SecInitialism]);
    pp->dictAcronym = allocateArray<WordPair*>(sizes.counts[SecAcronym]);
    // The file may have changed between the passes: a section takes no
    // more entries than the first pass counted.
    Sections filled = {};
    readDictionary(path, false, [&](int section, const Entry& entry) {
        int& at = filled.counts[section];
        if (at >= sizes.counts[section]) return;
        if (section == SecPNUM) {
            char number[kMaxField + 1];
            memcpy(number, entry.second, entry.secondLength);
            number[entry.secondLength] = 0;
            pp->dictPNUM[at] = {duplicate(entry.first, entry.firstLength), readLength(number)};
        } else if (isPair(section)) {
            pairArray(pp, section)[at] =
                makePair(entry.first, entry.firstLength, entry.second, entry.secondLength);
        } else {
            wordArray(pp, section)[at] = duplicate(entry.first, entry.firstLength);
        }
        ++at;
    });
    // Terminators go after the entries stored; a shorter second pass
    // leaves its array shorter.
    pp->dictPNUM[filled.counts[SecPNUM]] = {duplicate("", 0), 0};
    for (int section = SecNMD; section < SecCount; ++section) {
        if (isPair(section))
            pairArray(pp, section)[filled.counts[section]] = makePair("", 0, "", 0);
        else
            wordArray(pp, section)[filled.counts[section]] = duplicate("", 0);
    }
    return 0;
}

int ClearPreProcess_kr(PreProcess* pp) {
    // Never loaded (the analysis stopped before the dictionary): nothing
    // to release.
    if (pp->dictPNUM == nullptr) return 0;
    Unload_PreProcess(pp);
    return 0;
}

void Unload_PreProcess(PreProcess* pp) {
    for (int i = 0;; ++i) {
        const bool last = pp->dictPNUM[i].prefix[0] == 0 && pp->dictPNUM[i].length == 0;
        free(const_cast<char*>(pp->dictPNUM[i].prefix));
        if (last) break;
    }
    free(pp->dictPNUM);
    freeWords(pp->dictNMD);
    freeWords(pp->dictPMD);
    freePairs(pp->dictSymbols);
    freePairs(pp->dictAbbreviation);
    freeWords(pp->dictInitialism);
    freePairs(pp->dictAcronym);
    pp->dictPNUM = nullptr;
}
