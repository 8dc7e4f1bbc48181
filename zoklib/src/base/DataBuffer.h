#ifndef QUORVEX_BASE_DATABUFFER_H
#define QUORVEX_BASE_DATABUFFER_H

#include <cstdint>
#include <memory>
#include <string>

namespace quorvex {
namespace base {

// A cheap handle to one shared byte block: copies share the bytes, which
// live as long as any handle refers to them. Owned blocks keep a zero byte
// after the contents so the bytes can be read as C text. Blocks are not
// locked: one thread fills a buffer and hands it on when it is complete.
class DataBuffer {
public:
    struct Data {
        unsigned char* buffer = nullptr;
        int32_t size = 0;
        int32_t capacity = 0;
        bool owned = true;  // false for bytes that live elsewhere (compiled-in resources)

        Data() = default;
        Data(const Data&) = delete;
        Data& operator=(const Data&) = delete;
        ~Data();
    };

    enum Encoding { Base64 = 0, Percent = 1 };
    enum Compression { Zlib = 0, Gzip = 1, ZlibBase64 = 2 };

    DataBuffer() = default;
    // An owned copy of the bytes.
    DataBuffer(const void* bytes, int length);
    explicit DataBuffer(const std::string& bytes);
    // A read-only block over bytes that outlive every handle of it.
    static DataBuffer wrap(const void* bytes, int length);

    const unsigned char* data() const { return m_data ? m_data->buffer : nullptr; }
    unsigned char* data() { return m_data ? m_data->buffer : nullptr; }
    int size() const { return m_data ? m_data->size : 0; }
    int capacity() const { return m_data ? m_data->capacity : 0; }
    bool empty() const { return size() == 0; }
    std::string toString() const;

    // Lets go of the block; the handle becomes empty.
    void reset() { m_data.reset(); }
    // Every growth goes through here; a buffer never shrinks below its size.
    void reserve(int n);
    // Grows by the shortfall plus half of it (at most 1024 bytes of slack).
    void append(const void* bytes, int length);
    // For bytes written into the block through data(): the new size, from 0
    // to the capacity, and the zero byte after it.
    void setSize(int size);

    DataBuffer encode(int encoding) const;
    DataBuffer decode(int encoding) const;
    DataBuffer compress(int compression, bool* ok = nullptr) const;
    DataBuffer uncompress(int compression, bool* ok = nullptr) const;

    bool operator==(const DataBuffer& other) const;
    bool operator!=(const DataBuffer& other) const { return !(*this == other); }
    bool operator<(const DataBuffer& other) const;

private:
    std::shared_ptr<Data> m_data;
};

}  // namespace base
}  // namespace quorvex

#endif
