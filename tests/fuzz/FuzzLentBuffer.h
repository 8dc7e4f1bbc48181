#ifndef ZV_FUZZ_FUZZLENTBUFFER_H
#define ZV_FUZZ_FUZZLENTBUFFER_H

// What the parcel targets share: a lent buffer the input owns, words of
// the input, and descriptor records as a driver fills them in.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZqDriverAbi.h"

// The release function of a buffer the fuzzer keeps.
inline void FuzzKeepBuffer(const uint8_t*, const uint32_t*, void*) {}

inline uint32_t FuzzWord(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Each descriptor record in the leading run of offsets a driver takes
// (aligned, ascending, disjoint, inside the data) names a copy of fd that
// the parcel owns, as the driver installs one.
inline void FuzzInstallDescriptors(std::vector<uint8_t>* bytes, const std::vector<uint32_t>& offsets,
                                   int fd) {
    uint64_t end = 0;
    for (uint32_t offset : offsets) {
        QZR0400::flat_zqbinder_object record;
        if (offset % 4 != 0 || offset < end || uint64_t{offset} + sizeof record > bytes->size()) return;
        end = uint64_t{offset} + sizeof record;
        std::memcpy(&record, bytes->data() + offset, sizeof record);
        if (record.type != QZR0400::ZQBINDER_TYPE_FD) continue;
        record.binder = static_cast<uint32_t>(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        record.cookie = 1;
        std::memcpy(bytes->data() + offset, &record, sizeof record);
    }
}

#endif
