#ifndef QUORVEX_OXTA_BUFFER_H
#define QUORVEX_OXTA_BUFFER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace oxta {

class ASN1Primitive;

// The growable byte buffer that the device-authentication records are
// encoded into and parsed from: a read index, a write index (the end of the
// content) and a mark index. The room above the write index is zero bytes;
// a write that does not fit grows the room to at least twice its size and
// at least 1024 bytes.
class Buffer {
public:
    Buffer();
    explicit Buffer(uint32_t room);
    Buffer(const unsigned char* bytes, size_t length);
    explicit Buffer(const std::vector<unsigned char>& bytes);

    // A buffer that reads the given bytes in place, without copying them;
    // they must outlive it. The first write copies them into its own room.
    static Buffer view(const unsigned char* bytes, size_t length);

    // Copies up to n unread bytes and returns how many.
    uint32_t read(unsigned char* destination, uint32_t n);
    bool readByte(unsigned char& byte);
    bool writeByte(unsigned char byte);
    // False only when the content would pass 4 GiB; nothing is written then.
    bool write(const unsigned char* bytes, size_t length);
    bool write(const unsigned char* bytes, size_t offset, size_t length);
    bool write(const std::vector<unsigned char>& bytes);
    void grow(uint32_t n);
    // Makes room for n more bytes, so that writing them cannot fail; false
    // when the content would pass 4 GiB.
    bool reserve(size_t n);

    std::vector<unsigned char> getBytes() const;
    std::vector<unsigned char> getUnreadBytes() const;
    // The content, moved out; the buffer is empty afterwards.
    std::vector<unsigned char> takeBytes();

    // The unread bytes in place, valid until the next write; skip consumes
    // n of them (false, nothing consumed, when fewer are left).
    const unsigned char* unreadData() const { return content() + ridx_; }
    uint32_t unreadSize() const { return widx_ - ridx_; }
    bool skip(uint32_t n);

    bool put(const ASN1Primitive& value);
    bool get(ASN1Primitive& value);

    std::string toString() const;

private:
    const unsigned char* content() const { return borrowed_ != nullptr ? borrowed_ : data_.data(); }
    uint32_t ridx_ = 0;
    uint32_t widx_ = 0;
    uint32_t midx_ = 0;
    std::vector<unsigned char> data_;
    const unsigned char* borrowed_ = nullptr;
};

}  // namespace oxta
}  // namespace quorvex

#endif
