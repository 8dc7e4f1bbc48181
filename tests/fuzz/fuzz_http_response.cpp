// Feeds arbitrary bytes, as one or more pipelined responses arriving in
// reads of arbitrary sizes, to the HTTP response parser and the request. The parser must
// never read or write outside its buffer, must end every response, error or
// close in a bounded number of steps, and must hand over no more body bytes
// than arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AsyncHttpSocketRequest.h"

using namespace quorvex::net;

namespace {

// The client's own request, which derives the framing from the fields;
// every body byte handed over is read back through its body reader at once,
// as an owner would, so that the reader's pointer walks are checked too.
class Receiver : public AsyncHttpSocketRequest {
public:
    Receiver() : AsyncHttpSocketRequest(nullptr, 0, GET, 1, nullptr) { setState(AWAITING_RESPONSE); }

    void setBodyData(const uint8_t* data, uint32_t count) override {
        AsyncHttpSocketRequest::setBodyData(data, count);
        delivered += count;
        drain();
    }
    void onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) override {
        if (available > remaining || (!data && available)) __builtin_trap();
        AsyncHttpSocketRequest::onChunkData(data, available, remaining);
        delivered += available;
        chunkLeft = remaining - available;
        drain();
    }
    void drain() {
        uint8_t scratch[61];
        for (int i = 0; i < 1000 && hasBufferedBody(); ++i) {
            uint32_t length = sizeof scratch;
            if (readResponseBody(scratch, length) < 0 || length == 0) break;
        }
    }

    uint32_t chunkLeft = 0;
    uint64_t delivered = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 97;
    const uint8_t* wire = data + 1;
    size_t left = size - 1;
    const size_t total = left;

    AsyncHttpResponseParser parser;
    uint64_t delivered = 0;
    for (int responses = 0; responses < 8; ++responses) {
        Receiver r;
        for (;;) {
            if (r.getState() == 7) break;
            const bool chunked = r.isChunked();
            if (r.getState() == 6 && (!chunked || r.getChunkState() == 1) && !parser.hasUnparsed()) {
                // The body reader's straight reads from the socket.
                size_t want = std::min(piece, left);
                const int64_t length = r.getBodyLength();
                if (chunked) want = std::min<size_t>(want, r.chunkLeft);
                if (!chunked && length >= 0)
                    want = std::min<size_t>(want, static_cast<uint64_t>(length) - r.delivered);
                if (want == 0) return 0;
                wire += want;
                left -= want;
                r.delivered += want;
                if (chunked) {
                    r.chunkLeft -= static_cast<uint32_t>(want);
                    if (r.chunkLeft == 0) r.setChunkState(2);
                } else if (length >= 0 && r.delivered == static_cast<uint64_t>(length)) {
                    r.setState(7);
                }
                continue;
            }
            if (!parser.hasUnparsed()) {
                uint32_t room = 0;
                uint8_t* to = parser.prepareRead(room);
                if (room > AsyncHttpResponseParser::BUFFER_SIZE) __builtin_trap();
                const size_t n = std::min({static_cast<size_t>(room), piece, left});
                if (n == 0) return 0;  // closed, or a token that fills the buffer
                memcpy(to, wire, n);
                wire += n;
                left -= n;
                parser.received(static_cast<uint32_t>(n));
            }
            while (parser.hasUnparsed() && r.getState() != 7) {
                bool error = false;
                const uint32_t before = parser.position();
                if (r.getState() == 3) {
                    r.setState(4);
                    parser.beginResponse();
                }
                if (r.getState() == 4) {
                    parser.parseStatusLine(r, error);
                } else if (r.getState() == 5) {
                    parser.parseHeaders(r, error);
                } else {
                    parser.parseBody(r, error);
                }
                if (error) return 0;
                // Every step makes progress or ends the response.
                if (parser.position() == before && r.getState() != 7 && parser.hasUnparsed() &&
                    !(r.getState() == 6 && r.isChunked() && r.getChunkState() == 1))
                    __builtin_trap();
            }
        }
        delivered += r.delivered;
        if (delivered > total) __builtin_trap();
    }
    return 0;
}
