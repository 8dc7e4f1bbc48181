#ifndef ZQBINDER_PCMEMORYBASE_H
#define ZQBINDER_PCMEMORYBASE_H

#include <cstdint>

namespace QZR0400 {

// A mapped memory region that can be handed to another process as a
// descriptor: a new region of the shared-memory device, an existing
// descriptor or a device file. Owns its descriptor and mapping.
class PCMemoryBase {
public:
    // The region becomes read-only for later mappings once mapped here.
    static const uint32_t READ_ONLY = 0x1;
    // This process maps the region read-only (a region received from
    // another process is only ever read).
    static const uint32_t MAP_READ_ONLY = 0x2;
    // Only the descriptor is kept; nothing is mapped.
    static const uint32_t DONT_MAP = 0x100;
    // The device file is opened for synchronous writes.
    static const uint32_t SYNC = 0x200;

    PCMemoryBase(uint32_t size, uint32_t flags, const char* name);
    // Takes over fd (closed by Destroy).
    PCMemoryBase(int fd, uint32_t size, uint32_t flags, uint32_t offset);
    // device is kept, not copied.
    PCMemoryBase(const char* device, uint32_t size, uint32_t flags);
    virtual ~PCMemoryBase();
    PCMemoryBase(const PCMemoryBase&) = delete;
    PCMemoryBase& operator=(const PCMemoryBase&) = delete;

    // A size of 0 maps the whole file. 0, or the negative errno with the
    // descriptor closed.
    int mapfd(int fd, uint32_t size, uint32_t offset);
    void Destroy();
    // Unmaps and makes the region read-only for every later mapping, so a
    // receiver sees the bytes as they are now; 0 or the negative errno.
    int Seal();
    // Whether a mapping exists.
    bool FlagCreate() const;
    const char* getDevice() const { return device; }
    int getFd() const { return fd; }
    uint32_t getSize() const { return size; }
    void* getBase() const { return base; }

    uint32_t reserved;
    int fd;
    uint32_t size;
    void* base;
    uint32_t flags;
    const char* device;
    bool mapped;

private:
    void unmap();
};

// One device request each; descriptor or the request's result (negative
// errno on failure).
int zqashmem_create_region(const char* name, uint32_t size);
int zqashmem_set_prot_region(int fd, int protection);
int zqashmem_pin_region(int fd, uint32_t offset, uint32_t length);
int zqashmem_unpin_region(int fd, uint32_t offset, uint32_t length);
int zqashmem_get_size_region(int fd);

}  // namespace QZR0400

#endif
