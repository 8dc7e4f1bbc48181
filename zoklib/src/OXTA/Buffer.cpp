#include "Buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "ASN1Primitive.h"

namespace quorvex {
namespace oxta {

namespace {

const size_t kMinimumRoom = 1024;
const size_t kMaximumContent = std::numeric_limits<uint32_t>::max();

}  // namespace

Buffer::Buffer() = default;

Buffer::Buffer(uint32_t room) : data_(room) {}

Buffer::Buffer(const unsigned char* bytes, size_t length) {
    if (length > kMaximumContent) length = kMaximumContent;
    data_.assign(bytes, bytes + length);
    widx_ = static_cast<uint32_t>(length);
}

Buffer::Buffer(const std::vector<unsigned char>& bytes) : Buffer(bytes.data(), bytes.size()) {}

Buffer Buffer::view(const unsigned char* bytes, size_t length) {
    Buffer buffer;
    buffer.borrowed_ = bytes;
    buffer.widx_ = static_cast<uint32_t>(std::min(length, kMaximumContent));
    return buffer;
}

uint32_t Buffer::read(unsigned char* destination, uint32_t n) {
    const uint32_t count = std::min(n, unreadSize());
    if (count != 0) std::memcpy(destination, content() + ridx_, count);
    ridx_ += count;
    return count;
}

bool Buffer::readByte(unsigned char& byte) {
    if (ridx_ >= widx_) return false;
    byte = content()[ridx_++];
    return true;
}

bool Buffer::skip(uint32_t n) {
    if (n > unreadSize()) return false;
    ridx_ += n;
    return true;
}

bool Buffer::reserve(size_t n) {
    if (n > kMaximumContent - widx_) return false;
    if (borrowed_ != nullptr) {
        data_.assign(borrowed_, borrowed_ + widx_);
        borrowed_ = nullptr;
    }
    if (widx_ + n > data_.size()) data_.resize(std::max({widx_ + n, 2 * data_.size(), kMinimumRoom}));
    return true;
}

bool Buffer::writeByte(unsigned char byte) {
    if (!reserve(1)) return false;
    data_[widx_++] = byte;
    return true;
}

bool Buffer::write(const unsigned char* bytes, size_t length) {
    if (!reserve(length)) return false;
    if (length != 0) std::memcpy(data_.data() + widx_, bytes, length);
    widx_ += static_cast<uint32_t>(length);
    return true;
}

bool Buffer::write(const unsigned char* bytes, size_t offset, size_t length) {
    return write(bytes + offset, length);
}

bool Buffer::write(const std::vector<unsigned char>& bytes) {
    return write(bytes.data(), bytes.size());
}

void Buffer::grow(uint32_t n) {
    if (borrowed_ != nullptr) reserve(0);
    data_.resize(std::max({data_.size() + n, 2 * data_.size(), kMinimumRoom}));
}

std::vector<unsigned char> Buffer::getBytes() const {
    return {content(), content() + widx_};
}

std::vector<unsigned char> Buffer::getUnreadBytes() const {
    return {content() + ridx_, content() + widx_};
}

std::vector<unsigned char> Buffer::takeBytes() {
    std::vector<unsigned char> bytes;
    if (borrowed_ != nullptr) {
        bytes = getBytes();
    } else {
        data_.resize(widx_);
        bytes.swap(data_);
    }
    *this = Buffer();
    return bytes;
}

bool Buffer::put(const ASN1Primitive& value) {
    return value.encode(*this);
}

bool Buffer::get(ASN1Primitive& value) {
    return value.decode(*this);
}

std::string Buffer::toString() const {
    const size_t room = borrowed_ != nullptr ? widx_ : data_.size();
    return "Buffer[ridx_=" + std::to_string(ridx_) + ",widx_=" + std::to_string(widx_) +
           ",midx_=" + std::to_string(midx_) + ",len=" + std::to_string(room) + "]";
}

}  // namespace oxta
}  // namespace quorvex
