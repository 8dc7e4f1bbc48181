#include "WebSocketFrame.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace WebSocket {

namespace {

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ssize_t sendSome(int socket, const iovec* parts, size_t count, size_t limit, bool more, const char* what) {
    // The parts cut to the limit; a frame has a header and one payload part,
    // the output of a connection a few dozen.
    iovec cut[64];
    size_t used = 0, length = 0;
    for (size_t i = 0; i < count && used < 64 && (!limit || length < limit); ++i) {
        if (!parts[i].iov_len) continue;
        cut[used] = parts[i];
        if (limit && length + cut[used].iov_len > limit) cut[used].iov_len = limit - length;
        length += cut[used].iov_len;
        ++used;
    }
    if (!length) return 0;
    msghdr message{};
    message.msg_iov = cut;
    message.msg_iovlen = used;
    // With more to follow the kernel joins the pieces into full segments
    // instead of holding each small one back for an acknowledgement.
    const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
    for (;;) {
        const ssize_t n = ::sendmsg(socket, &message, flags);
        if (n >= 0) return n;
        const int error = errno;
        if (error == EINTR) continue;
        if (wouldBlock(error)) return 0;
        base::Log::warn(TRACE_WEBSOCKET, "Error sending %s: errno = %d %s", what, error,
                        errorText(error).c_str());
        return -1;
    }
}

std::string errorText(int error) {
    char text[512];
    const char* s = strerror_r(error, text, sizeof text);
    return s && *s ? s : "???";
}

int validateUtf8(const void* data, uint64_t length, int& state, uint32_t& accumulator) {
    if (state < 0) return state;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // The length of the sequence under way is kept in the accumulator's top
    // byte, so that the range check knows it when the last byte arrives.
    for (uint64_t i = 0; i < length; ++i) {
        if (state == 0 && i + 8 <= length) {
            // Runs of ASCII, the usual text, pass eight bytes at a time.
            uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 7;
                continue;
            }
        }
        const unsigned char c = bytes[i];
        if (state == 0) {
            if (c < 0x80) continue;
            if (c < 0xC2 || c > 0xF4) return state = -1;
            if (c < 0xE0) {
                state = 1;
                accumulator = (2u << 24) | (c & 0x1Fu);
            } else if (c < 0xF0) {
                state = 2;
                accumulator = (3u << 24) | (c & 0x0Fu);
            } else {
                state = 3;
                accumulator = (4u << 24) | (c & 0x07u);
            }
            continue;
        }
        if ((c & 0xC0) != 0x80) return state = -1;
        const uint32_t size = accumulator >> 24;
        const uint32_t point = ((accumulator & 0xFFFFFFu) << 6) | (c & 0x3Fu);
        accumulator = (size << 24) | (point & 0xFFFFFFu);
        if (--state > 0) {
            // Refuse overlong forms, surrogates and points above U+10FFFF as
            // soon as their leading bits show it.
            if (size == 3 && state == 1 && (point < 0x20 || (point >= 0x360 && point <= 0x37F)))
                return state = -1;
            if (size == 4 && state == 2 && (point < 0x10 || point > 0x10F)) return state = -1;
            continue;
        }
        const uint32_t low = size == 2 ? 0x80 : size == 3 ? 0x800 : 0x10000;
        const uint32_t high = size == 2 ? 0x7FF : size == 3 ? 0xFFFF : 0x10FFFF;
        if (point < low || point > high || (point >= 0xD800 && point <= 0xDFFF)) return state = -1;
        accumulator = 0;
    }
    return state;
}

size_t frameHeader(bool fin, int opcode, uint64_t length, unsigned char* header) {
    header[0] = static_cast<unsigned char>((fin ? 0x80 : 0) | (opcode & 0x0F));
    if (length < 126) {
        header[1] = static_cast<unsigned char>(length);
        return 2;
    }
    if (length < 65536) {
        header[1] = 126;
        header[2] = static_cast<unsigned char>(length >> 8);
        header[3] = static_cast<unsigned char>(length);
        return 4;
    }
    header[1] = 127;
    for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    return 10;
}

namespace {

// Payload byte i is XORed with key byte (offset + i) mod 4, eight at a time.
void unmask(unsigned char* bytes, uint64_t count, const unsigned char* key, uint64_t offset) {
    unsigned char rotated[8];
    for (int i = 0; i < 8; ++i) rotated[i] = key[(offset + i) % 4];
    uint64_t word;
    std::memcpy(&word, rotated, sizeof word);
    uint64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t value;
        std::memcpy(&value, bytes + i, sizeof value);
        value ^= word;
        std::memcpy(bytes + i, &value, sizeof value);
    }
    for (; i < count; ++i) bytes[i] ^= rotated[i % 8];
}

// One non-blocking receive; -1 error, 0 nothing yet, else bytes.
ssize_t receiveSome(int socket, unsigned char* into, size_t count, bool& closed, const char* warning) {
    if (count == 0) return 0;
    for (;;) {
        const ssize_t n = ::recv(socket, into, count, MSG_DONTWAIT);
        if (n > 0) return n;
        if (n == 0) {
            closed = true;
            return -1;
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (wouldBlock(error)) return 0;
        base::Log::warn(TRACE_WEBSOCKET, warning, error, errorText(error).c_str());
        return -1;
    }
}

}  // namespace

bool receiveHeader(int socket, unsigned char* buffer, FrameCounters& counters, bool& closed) {
    if (counters.buffered < 2) {
        const ssize_t n = receiveSome(socket, buffer + counters.buffered, 2 - counters.buffered, closed,
                                      "recvFrame errno = %d %s");
        if (n < 0) return false;
        counters.buffered += static_cast<uint64_t>(n);
        if (counters.buffered < 2) return true;
    }
    const unsigned code = buffer[1] & 0x7F;
    counters.headerLength = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + ((buffer[1] & 0x80) ? 4 : 0);
    if (counters.buffered < counters.headerLength) {
        const ssize_t n =
            receiveSome(socket, buffer + counters.buffered, counters.headerLength - counters.buffered, closed,
                        "recvFrame extended errno = %d %s");
        if (n < 0) return false;
        counters.buffered += static_cast<uint64_t>(n);
    }
    return true;
}

bool receivePayload(int socket, bool masked, const unsigned char* maskKey, unsigned char* destination,
                    uint64_t count, uint64_t offset, uint64_t& received, bool& closed) {
    received = 0;
    const ssize_t n =
        receiveSome(socket, destination, static_cast<size_t>(count), closed, "recvPayload errno = %d, %s");
    if (n < 0) return false;
    received = static_cast<uint64_t>(n);
    if (masked) unmask(destination, received, maskKey, offset);
    return true;
}

}  // namespace WebSocket
}  // namespace quorvex
