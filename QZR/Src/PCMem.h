#ifndef QZR_PCMEM_H
#define QZR_PCMEM_H

#include <cstddef>

// Raw memory, exactly as the system library's functions of the same use.
class PCMem {
public:
    static void* Set(void* buffer, int value, size_t length);
    static int Diff(const void* a, const void* b, size_t length);
    static void* Copy(void* to, const void* from, size_t length);
    // Overlapping areas allowed.
    static void* Move(void* to, const void* from, size_t length);
};

#endif
