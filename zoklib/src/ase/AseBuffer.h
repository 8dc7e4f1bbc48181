#ifndef QUORVEX_ASE_ASEBUFFER_H
#define QUORVEX_ASE_ASEBUFFER_H

#include <cstdint>
#include <memory>

namespace quorvex {
namespace ase {

// A block of memory with a window of valid bytes: producers append at end,
// consumers take from start; start <= end <= size <= capacity. Shared by
// pointer; one thread at a time. AseBuffer itself never frees its memory.
class AseBuffer {
public:
    AseBuffer(uint8_t* data, uint32_t capacity) : data(data), capacity(capacity), size(capacity) {}
    virtual ~AseBuffer();
    AseBuffer(const AseBuffer&) = delete;
    AseBuffer& operator=(const AseBuffer&) = delete;

    // size = min(newSize, capacity), end and start pulled in with it (a size
    // below start empties the window); answers the new size.
    virtual uint32_t setSize(uint32_t newSize);
    // Gives up the buffer's claim on its memory; nothing here.
    virtual void detach();
    virtual bool& marker() { return m_marker; }

    // Moves the valid bytes to the front of the block.
    void compact();
    uint32_t unread() const { return end - start; }
    uint32_t freeSpace() const { return size - end; }

    uint8_t* data;
    uint32_t capacity;
    uint32_t size;
    uint32_t start = 0;
    uint32_t end = 0;
    uint32_t attributes[3] = {0, 0, 0};

private:
    bool m_marker = false;
};

// An AseBuffer over heap memory of its own, which can grow.
class HeapBuffer : public AseBuffer {
public:
    // Takes ownership of data (an array of byteCount bytes).
    HeapBuffer(uint8_t* data, uint32_t byteCount) : AseBuffer(data, byteCount) {}
    ~HeapBuffer() override;

    // 0 and a buffer of byteCount uncleared bytes in out; -1 when the memory
    // is not available (out untouched).
    static int create(uint32_t byteCount, std::shared_ptr<AseBuffer>& out);
    // Shrinking sets the size (start and end untouched); growing moves the
    // bytes to a new block. 0, or the kept capacity when the memory is not there.
    uint32_t setSize(uint32_t newSize) override;
};

}  // namespace ase
}  // namespace quorvex

#endif
