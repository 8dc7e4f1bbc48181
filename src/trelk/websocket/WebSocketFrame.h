#ifndef QUORVEX_WEBSOCKET_WEBSOCKETFRAME_H
#define QUORVEX_WEBSOCKET_WEBSOCKETFRAME_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvex {
namespace WebSocket {

// Counters of a frame header being read; the caller keeps them between
// calls.
struct FrameCounters {
    uint64_t buffered = 0;
    uint64_t headerLength = 0;
};

// Incremental UTF-8 check. state: 0 nothing pending, 1..3 continuation bytes
// expected, negative after an error (which stays). The accumulator carries
// the bytes of a pending sequence. Returns the new state.
int validateUtf8(const void* data, uint64_t length, int& state, uint32_t& accumulator);

// The longest header of a server frame: no mask key, a 64-bit length.
constexpr size_t kMaxServerHeader = 10;

// The header of one unmasked frame (2, 4 or 10 bytes, the length in its
// shortest form) into header; its length.
size_t frameHeader(bool fin, int opcode, uint64_t length, unsigned char* header);

// One non-blocking send of the bytes the parts name, at most limit of them
// (0: no limit); more tells that further bytes follow at once. The bytes
// the socket took (0 when it is full), or -1 after an error, logged with
// what names the bytes.
ssize_t sendSome(int socket, const iovec* parts, size_t count, size_t limit, bool more, const char* what);

// Non-blocking read of a frame header into buffer (at least 14 bytes),
// after counters.buffered bytes. closed is set when the peer ended the
// stream. False after a receive error or the end of the stream.
bool receiveHeader(int socket, unsigned char* buffer, FrameCounters& counters, bool& closed);

// One non-blocking receive of up to count payload bytes, unmasked from the
// payload position offset. False after a receive error or the end of the
// stream (closed set); true with received 0 when nothing is there yet.
bool receivePayload(int socket, bool masked, const unsigned char* maskKey, unsigned char* destination,
                    uint64_t count, uint64_t offset, uint64_t& received, bool& closed);

// The system's text for an error number, or "???".
std::string errorText(int error);

}  // namespace WebSocket
}  // namespace quorvex

#endif
