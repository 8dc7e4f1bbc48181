// Feeds arbitrary bytes, as one or more pipelined responses arriving in
// reads of arbitrary sizes, to the HTTP response parser. The parser must
// never read or write outside its buffer, must end every response, error or
// close in a bounded number of steps, and must hand over no more body bytes
// than arrived.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AsyncHttpResponseParser.h"

using namespace quorvex::net;

namespace {

// Derives the framing from the fields the way a client would, so that the
// fuzzer reaches identity, chunked and until-close bodies.
class Receiver : public IHttpResponseReceiver {
public:
    int getState() override { return state; }
    void setState(int s) override { state = s; }
    int64_t getBodyLength() override { return length; }
    bool isChunked() override { return chunked; }
    void onStatusLine(const std::string& version, const std::string& code, const std::string&) override {
        if (version.empty() || code.size() != 3) __builtin_trap();
        if (code == "204" || code == "304" || code[0] == '1') length = 0;
    }
    void onHeaderName(const char* text, uint32_t length) override { name.assign(text, length); }
    void onHeaderValue(const char* text, uint32_t length) override { value.assign(text, length); }
    bool onHeaderComplete() override {
        if (name == "Content-Length" && length != 0) length = std::strtoll(value.c_str(), nullptr, 10) % 5000;
        if (name == "Transfer-Encoding" && value == "chunked") chunked = true;
        value.clear();
        return true;
    }
    void setBodyData(const uint8_t* data, uint32_t count) override { touch(data, count); }
    void onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) override {
        if (available > remaining || (!data && available)) __builtin_trap();
        touch(data, available);
        chunkLeft = remaining - available;
    }
    void setChunkState(int s) override { chunkState = s; }
    int getChunkState() override { return chunkState; }

    void touch(const uint8_t* data, uint32_t count) {
        // Reads every byte handed over, so that the sanitizer sees a bad range.
        for (uint32_t i = 0; i < count; ++i) checksum += data[i];
        delivered += count;
    }

    int state = 3;
    int chunkState = 0;
    uint32_t chunkLeft = 0;
    int64_t length = -1;
    bool chunked = false;
    std::string name, value;
    uint64_t delivered = 0;
    unsigned checksum = 0;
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
            if (r.state == 7) break;
            if (r.state == 6 && (!r.chunked || r.chunkState == 1) && !parser.hasUnparsed()) {
                // The body reader's straight reads from the socket.
                size_t want = std::min(piece, left);
                if (r.chunked) want = std::min<size_t>(want, r.chunkLeft);
                if (!r.chunked && r.length >= 0)
                    want = std::min<size_t>(want, static_cast<uint64_t>(r.length) - r.delivered);
                if (want == 0) return 0;
                r.touch(wire, static_cast<uint32_t>(want));
                wire += want;
                left -= want;
                if (r.chunked) {
                    r.chunkLeft -= static_cast<uint32_t>(want);
                    if (r.chunkLeft == 0) r.chunkState = 2;
                } else if (r.length >= 0 && r.delivered == static_cast<uint64_t>(r.length)) {
                    r.state = 7;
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
            while (parser.hasUnparsed() && r.state != 7) {
                bool error = false;
                const uint32_t before = parser.position();
                if (r.state == 3) {
                    r.state = 4;
                    parser.beginResponse();
                }
                if (r.state == 4) {
                    parser.parseStatusLine(r, error);
                } else if (r.state == 5) {
                    parser.parseHeaders(r, error);
                } else {
                    parser.parseBody(r, error);
                }
                if (error) return 0;
                // Every step makes progress or ends the response.
                if (parser.position() == before && r.state != 7 && parser.hasUnparsed() &&
                    !(r.state == 6 && r.chunked && r.chunkState == 1))
                    __builtin_trap();
            }
        }
        delivered += r.delivered;
        if (delivered > total) __builtin_trap();
    }
    return 0;
}
