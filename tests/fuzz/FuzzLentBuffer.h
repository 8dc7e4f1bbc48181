#ifndef ZV_FUZZ_FUZZLENTBUFFER_H
#define ZV_FUZZ_FUZZLENTBUFFER_H

// What the parcel targets share: a lent buffer the input owns, and words
// of the input.
#include <cstdint>
#include <cstring>

// The release function of a buffer the fuzzer keeps.
inline void FuzzKeepBuffer(const uint8_t*, const uint32_t*, void*) {}

inline uint32_t FuzzWord(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

#endif
