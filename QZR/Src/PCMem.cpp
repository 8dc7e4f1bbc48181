#include "PCMem.h"

#include <cstring>

void* PCMem::Set(void* buffer, int value, size_t length) {
    return std::memset(buffer, value, length);
}

int PCMem::Diff(const void* a, const void* b, size_t length) {
    return std::memcmp(a, b, length);
}

void* PCMem::Copy(void* to, const void* from, size_t length) {
    return std::memcpy(to, from, length);
}

void* PCMem::Move(void* to, const void* from, size_t length) {
    return std::memmove(to, from, length);
}
