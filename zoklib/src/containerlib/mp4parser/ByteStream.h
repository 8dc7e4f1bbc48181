#ifndef QUORVEX_MP4PARSER_BYTESTREAM_H
#define QUORVEX_MP4PARSER_BYTESTREAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvex {
namespace containerlib {
namespace mp4parser {

// A source of bytes for the parser. Every operation fails once the stream has
// failed; a failure never throws.
class ByteStream {
public:
    virtual ~ByteStream();
    virtual bool readByte(uint8_t& byte) = 0;
    // Fills the whole vector (its current size) with the next bytes.
    virtual bool readBytes(std::vector<uint8_t>& bytes);
    // Stores count bytes from index offset on; the vector already has room.
    virtual bool readBytes(std::vector<uint8_t>& bytes, size_t offset, size_t count);
    virtual bool skip(uint64_t count) = 0;
    virtual uint64_t position() const = 0;
    virtual bool good() const = 0;
    // Stores the next count bytes at out; all or nothing.
    virtual bool readBytes(uint8_t* out, uint64_t count) = 0;
    // How many bytes may still be read at most (all ones when unknown); what
    // the boxes check counts and sizes from the file against before they
    // size a table.
    virtual uint64_t available() const;
};

// A non-owning view of a buffer in memory.
class MemByteStream : public ByteStream {
public:
    MemByteStream(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

    bool readByte(uint8_t& byte) override;
    using ByteStream::readBytes;
    bool readBytes(uint8_t* out, uint64_t count) override;
    bool skip(uint64_t count) override;
    uint64_t position() const override { return m_position; }
    bool good() const override { return m_position != FAILED; }
    uint64_t available() const override { return good() ? m_size - m_position : 0; }

private:
    static constexpr uint32_t FAILED = 0xFFFFFFFFu;

    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_position = 0;
};

}  // namespace mp4parser
}  // namespace containerlib
}  // namespace quorvex

#endif
