#ifndef ZQBINDER_ZQASHMEM_H
#define ZQBINDER_ZQASHMEM_H

// The shared-memory device's calls. Where the device node is missing a
// region is a sealable memfd named "ZQ_BINDER_SHM": sizing is ftruncate,
// the size query fstat, a read-only protection seals the region against
// writes through any later mapping, pinning does nothing. Results and errno
// as the system calls give them.
#include <sys/ioctl.h>

#include <cstdint>

namespace QZR0400 {

struct zqashmem_pin {
    uint32_t offset;
    uint32_t length;
};

const unsigned long ZQASHMEM_SET_NAME = _IOW('w', 1, char[256]);
const unsigned long ZQASHMEM_SET_SIZE = _IOW('w', 3, uintptr_t);
const unsigned long ZQASHMEM_GET_SIZE = _IO('w', 4);
const unsigned long ZQASHMEM_SET_PROT_MASK = _IOW('w', 5, unsigned int);
const unsigned long ZQASHMEM_PIN = _IOW('w', 7, zqashmem_pin);
const unsigned long ZQASHMEM_UNPIN = _IOW('w', 8, zqashmem_pin);

int ZqAshmemOpen(const char* path, int flags);
int ZqAshmemIoctl(int fd, unsigned long request, void* argument);
// True for a region of the stand-in whose contents no one can change any
// more (sealed against writes, growing and shrinking).
bool ZqAshmemIsSealed(int fd);
// A memory file that lives only through its descriptors and may still
// grow: whoever holds a descriptor of it keeps whatever it grows to.
bool ZqMemoryFileMayGrow(int fd);
// Seals such a file against growing where it allows sealing: false when it
// may grow still.
bool ZqSealAgainstGrowing(int fd);

}  // namespace QZR0400

#endif
