#ifndef QUORVEX_WEBSOCKET_WEBSOCKETFRAME_H
#define QUORVEX_WEBSOCKET_WEBSOCKETFRAME_H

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

// How long one frame may wait for the peer to take its bytes: a peer that
// stops reading fails the connection instead of stalling the thread that
// serves every connection.
constexpr int kSendStallMs = 5000;

// Incremental UTF-8 check. state: 0 nothing pending, 1..3 continuation bytes
// expected, negative after an error (which stays). The accumulator carries
// the bytes of a pending sequence. Returns the new state.
int validateUtf8(const void* data, uint64_t length, int& state, uint32_t& accumulator);

// Writes one unmasked frame (header, then the payload in pieces of at most
// sendChunk bytes), waiting for writability while the socket is full, at
// most kSendStallMs per stall. True when every byte went out; false (logged)
// when a send failed or stalled, which leaves the stream unusable.
bool sendFrame(int socket, bool fin, int opcode, const void* data, uint64_t length, uint64_t sendChunk);

// Sends all of the bytes, waiting for room while the socket is full (at most
// kSendStallMs per stall); what names them in the log line of a failure,
// more tells that further bytes of the same frame follow at once.
bool sendAll(int socket, const unsigned char* data, size_t length, const char* what, bool more = false);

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
