#include "AseBuffer.h"

#include <cstring>
#include <new>

namespace quorvex {
namespace ase {

AseBuffer::~AseBuffer() = default;

uint32_t AseBuffer::setSize(uint32_t newSize) {
    size = newSize < capacity ? newSize : capacity;
    if (size < end) end = size;
    if (size < start) start = end = 0;
    return size;
}

void AseBuffer::detach() {}

void AseBuffer::compact() {
    if (!data || start == 0) return;
    memmove(data, data + start, end - start);
    end -= start;
    start = 0;
}

HeapBuffer::~HeapBuffer() {
    delete[] data;
}

int HeapBuffer::create(uint32_t byteCount, std::shared_ptr<AseBuffer>& out) {
    uint8_t* memory = new (std::nothrow) uint8_t[byteCount];
    if (!memory) return -1;
    out = std::make_shared<HeapBuffer>(memory, byteCount);
    return 0;
}

uint32_t HeapBuffer::setSize(uint32_t newSize) {
    if (newSize <= capacity) {
        size = newSize;
        return 0;
    }
    size = capacity;
    uint8_t* memory = new (std::nothrow) uint8_t[newSize];
    if (!memory) return capacity;
    if (capacity) memcpy(memory, data, capacity);
    delete[] data;
    data = memory;
    capacity = size = newSize;
    return 0;
}

}  // namespace ase
}  // namespace quorvex
