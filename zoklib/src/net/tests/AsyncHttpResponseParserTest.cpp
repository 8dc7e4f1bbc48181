#include "AsyncHttpResponseParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "HttpTestSupport.h"

namespace quorvex {
namespace net {
namespace {

// Records what the grammar reports. Framing (length, chunked) comes from
// the test case, as the request would have derived it from the fields.
class RecordingReceiver : public IHttpResponseReceiver {
public:
    RecordingReceiver(int64_t length, bool chunked) : m_length(length), m_chunked(chunked) {}

    int getState() override { return state; }
    void setState(int s) override { state = s; }
    int64_t getBodyLength() override { return m_length; }
    bool isChunked() override { return m_chunked; }
    void onStatusLine(const std::string& v, const std::string& c, const std::string& r) override {
        calls.push_back("S:" + v + "|" + c + "|" + r);
    }
    void onHeaderName(const char* text, uint32_t length) override {
        calls.push_back("N:" + std::string(text, length));
    }
    void onHeaderValue(const char* text, uint32_t length) override {
        calls.push_back("V:" + std::string(text, length));
    }
    bool onHeaderComplete() override {
        calls.push_back("C");
        return true;
    }
    void setBodyData(const uint8_t* data, uint32_t length) override {
        body.append(reinterpret_cast<const char*>(data), length);
    }
    void onChunkData(const uint8_t* data, uint32_t available, uint32_t remaining) override {
        if (data) body.append(reinterpret_cast<const char*>(data), available);
        chunkLeft = remaining - available;
    }
    void setChunkState(int s) override { chunkState = s; }
    int getChunkState() override { return chunkState; }

    int state = 3;
    int chunkState = 0;
    uint32_t chunkLeft = 0;
    std::vector<std::string> calls;
    std::string body;

private:
    int64_t m_length;
    bool m_chunked;
};

enum Outcome { COMPLETE, PROTOCOL_ERROR, TOKEN_TOO_LONG, CLOSED };

// Plays the connection and the body reader around the parser: the "socket"
// delivers at most `piece` bytes per read; body bytes that the grammar
// leaves in the socket are taken straight from it, as the request would.
struct Exchange {
    Exchange(const std::string& wire, size_t piece) : socket(wire), piece(piece) {}

    Outcome run(RecordingReceiver& r) {
        for (;;) {
            if (r.state == 7) return COMPLETE;
            const bool straight =
                r.state == 6 && (!r.isChunked() || r.chunkState == 1) && !parser.hasUnparsed();
            if (straight) {
                // The peer's close ends an until-close body and cuts any other.
                if (socket.empty()) return !r.isChunked() && r.getBodyLength() < 0 ? COMPLETE : CLOSED;
                readStraight(r);
                continue;
            }
            if (!parser.hasUnparsed()) {
                if (socket.empty()) return CLOSED;
                uint32_t room = 0;
                uint8_t* to = parser.prepareRead(room);
                if (room == 0) return TOKEN_TOO_LONG;
                const size_t n = std::min({static_cast<size_t>(room), piece, socket.size()});
                memcpy(to, socket.data(), n);
                socket.erase(0, n);
                parser.received(static_cast<uint32_t>(n));
            }
            while (parser.hasUnparsed() && r.state != 7) {
                bool error = false;
                if (r.state == 3) {
                    r.setState(4);
                    parser.beginResponse();
                }
                if (r.state == 4) {
                    parser.parseStatusLine(r, error);
                } else if (r.state == 5) {
                    parser.parseHeaders(r, error);
                } else if (r.state == 6) {
                    parser.parseBody(r, error);
                }
                if (error) return PROTOCOL_ERROR;
            }
        }
    }

    void readStraight(RecordingReceiver& r) {
        size_t want = std::min(piece, socket.size());
        if (r.isChunked()) {
            want = std::min<size_t>(want, r.chunkLeft);
        } else if (r.getBodyLength() >= 0) {
            want = std::min<size_t>(want, r.getBodyLength() - r.body.size());
        }
        r.body += socket.substr(0, want);
        socket.erase(0, want);
        if (r.isChunked()) {
            r.chunkLeft -= static_cast<uint32_t>(want);
            if (r.chunkLeft == 0) r.chunkState = 2;
        } else if (r.getBodyLength() >= 0 && static_cast<int64_t>(r.body.size()) == r.getBodyLength()) {
            r.state = 7;
        }
    }

    AsyncHttpResponseParser parser;
    std::string socket;
    size_t piece;
};

using test::pattern;

struct Case {
    const char* name;
    std::string wire;
    int64_t length;
    bool chunked;
    Outcome outcome;
    std::vector<std::string> calls;  // checked when the outcome is COMPLETE
    std::string body;
};

std::vector<Case> cases() {
    const std::string big = pattern(2000);
    return {
        {"content length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         5,
         false,
         COMPLETE,
         {"S:HTTP/1.1|200|OK", "N:Content-Length", "V:5", "C"},
         "hello"},
        {"no fields",
         "HTTP/1.1 204 No Content\r\n\r\n",
         0,
         false,
         COMPLETE,
         {"S:HTTP/1.1|204|No Content"},
         ""},
        {"extra spaces",
         "  HTTP/1.0   404   Not  Found\r\n\r\n",
         0,
         false,
         COMPLETE,
         {"S:HTTP/1.0|404|Not  Found"},
         ""},
        {"no reason", "HTTP/1.1 200\r\n\r\n", 0, false, COMPLETE, {"S:HTTP/1.1|200|"}, ""},
        {"empty reason", "HTTP/1.1 200 \r\n\r\n", 0, false, COMPLETE, {"S:HTTP/1.1|200|"}, ""},
        {"folded and empty fields",
         "HTTP/1.1 200 OK\r\nX-F: one\r\n \t two  \r\nX-E:\r\nX-G:\t \r\n\r\n",
         0,
         false,
         COMPLETE,
         {"S:HTTP/1.1|200|OK", "N:X-F", "V:one", "V:two  ", "C", "N:X-E", "C", "N:X-G", "C"},
         ""},
        {"blanks before the first field",
         "HTTP/1.1 200 OK\r\n \tA : b c\r\n\r\n",
         0,
         false,
         COMPLETE,
         {"S:HTTP/1.1|200|OK", "N:A ", "V:b c", "C"},
         ""},
        {"until close", "HTTP/1.1 200 OK\r\n\r\n" + big, -1, false, COMPLETE, {"S:HTTP/1.1|200|OK"}, big},
        {"cut short", "HTTP/1.1 200 OK\r\n\r\n" + big, 5000, false, CLOSED, {}, ""},
        {"chunked in capitals with blanks and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a\r\n" + big.substr(0, 26) +
             "\r\n  1AB \t\r\n" + big.substr(26, 427) + "\r\n0\r\nX-T: done\r\n\r\n",
         -1,
         true,
         COMPLETE,
         {"S:HTTP/1.1|200|OK", "N:Transfer-Encoding", "V:chunked", "C", "N:X-T", "V:done", "C"},
         big.substr(0, 453)},
        {"chunk larger than the buffer",
         "HTTP/1.1 200 OK\r\n\r\n7d0\r\n" + big + "\r\n0000\r\n\r\n",
         -1,
         true,
         COMPLETE,
         {"S:HTTP/1.1|200|OK"},
         big},
        {"chunked cut inside a chunk", "HTTP/1.1 200 OK\r\n\r\n10\r\nabc", -1, true, CLOSED, {}, ""},
        // Protocol errors.
        {"bare LF in status line",
         "HTTP/1.1 200 OK\nContent-Length: 0\n\n",
         0,
         false,
         PROTOCOL_ERROR,
         {},
         ""},
        {"no status code", "HTTP/1.1\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"letter in status code", "HTTP/1.1 2O0 OK\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"two-digit status code", "HTTP/1.1 20 OK\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"four-digit status code", "HTTP/1.1 2000 OK\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"CR without LF", "HTTP/1.1 200 OK\rX\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"binary status line",
         std::string("\x16\x03\x01\x00\xa5\x01\x00\r\x00", 9),
         0,
         false,
         PROTOCOL_ERROR,
         {},
         ""},
        {"field without colon", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"bare LF in field", "HTTP/1.1 200 OK\r\nA: b\n\r\n", 0, false, PROTOCOL_ERROR, {}, ""},
        {"CR without LF ends section", "HTTP/1.1 200 OK\r\n\rX", 0, false, PROTOCOL_ERROR, {}, ""},
        {"chunk extension",
         "HTTP/1.1 200 OK\r\n\r\n5;name=value\r\nabcde\r\n0\r\n\r\n",
         -1,
         true,
         PROTOCOL_ERROR,
         {},
         ""},
        {"chunk size beyond 32 bits",
         "HTTP/1.1 200 OK\r\n\r\n100000000\r\n",
         -1,
         true,
         PROTOCOL_ERROR,
         {},
         ""},
        {"empty chunk size", "HTTP/1.1 200 OK\r\n\r\n\r\n", -1, true, PROTOCOL_ERROR, {}, ""},
        {"tab before chunk size",
         "HTTP/1.1 200 OK\r\n\r\n\t5\r\nabcde\r\n0\r\n\r\n",
         -1,
         true,
         PROTOCOL_ERROR,
         {},
         ""},
        {"no CR LF after chunk data",
         "HTTP/1.1 200 OK\r\n\r\n5\r\nabcdeX\r\n0\r\n\r\n",
         -1,
         true,
         PROTOCOL_ERROR,
         {},
         ""},
        {"endless header section",
         [] {
             std::string s = "HTTP/1.1 200 OK\r\n";
             for (int i = 0; i < 1000; ++i) s += "X-Filler: " + std::string(100, 'f') + "\r\n";
             return s + "\r\n";
         }(),
         0,
         false,
         PROTOCOL_ERROR,
         {},
         ""},
        // Tokens that do not fit the buffer.
        {"long header value",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1100, 'v') + "\r\n\r\n",
         0,
         false,
         TOKEN_TOO_LONG,
         {},
         ""},
        {"long status line",
         "HTTP/1.1 200 " + std::string(1100, 'r') + "\r\n\r\n",
         0,
         false,
         TOKEN_TOO_LONG,
         {},
         ""},
        {"endless leading zeros",
         "HTTP/1.1 200 OK\r\n\r\n" + std::string(2000, '0') + "5\r\nabcde\r\n",
         -1,
         true,
         TOKEN_TOO_LONG,
         {},
         ""},
    };
}

TEST(AsyncHttpResponseParserTest, GrammarGivesTheSameResultForAnySplitOfTheInput) {
    for (const Case& c : cases()) {
        for (size_t piece : {1, 2, 3, 7, 100, 1024}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            RecordingReceiver receiver(c.length, c.chunked);
            Exchange exchange(c.wire, piece);
            ASSERT_EQ(c.outcome, exchange.run(receiver));
            if (c.outcome != COMPLETE) continue;
            EXPECT_EQ(c.calls, receiver.calls);
            EXPECT_EQ(c.body, receiver.body);
            EXPECT_FALSE(exchange.parser.hasUnparsed());
        }
    }
}

TEST(AsyncHttpResponseParserTest, PipelinedResponsesInOneReadParseInOrder) {
    const std::string wire =
        "HTTP/1.1 304 Not Modified\r\nETag: a\r\n\r\n"
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n";
    Exchange exchange(wire, 1024);
    RecordingReceiver first(0, false), second(3, false), third(-1, true);
    ASSERT_EQ(COMPLETE, exchange.run(first));
    EXPECT_TRUE(exchange.parser.hasUnparsed());
    ASSERT_EQ(COMPLETE, exchange.run(second));
    EXPECT_EQ("abc", second.body);
    ASSERT_EQ(COMPLETE, exchange.run(third));
    EXPECT_EQ("de", third.body);
    EXPECT_EQ(std::vector<std::string>({"S:HTTP/1.1|304|Not Modified", "N:ETag", "V:a", "C"}), first.calls);
    EXPECT_FALSE(exchange.parser.hasUnparsed());
}

TEST(AsyncHttpResponseParserTest, ChunkSizeLineEndingTheBufferLeavesTheWholeChunkInTheSocket) {
    AsyncHttpResponseParser parser;
    RecordingReceiver r(-1, true);
    r.state = 6;
    const std::string line = "400\r\n";
    uint32_t room = 0;
    memcpy(parser.prepareRead(room), line.data(), line.size());
    parser.received(static_cast<uint32_t>(line.size()));
    bool error = false;
    parser.parseBody(r, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(1, r.chunkState);
    EXPECT_EQ(0x400u, r.chunkLeft);
    EXPECT_FALSE(parser.hasUnparsed());
}

TEST(AsyncHttpResponseParserTest, UnparsedBytesSurviveTheNextRead) {
    // Bytes behind a complete response (a server that answered early) stay
    // for the next response instead of being dropped by the next read.
    AsyncHttpResponseParser parser;
    const std::string wire = "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 2";
    uint32_t room = 0;
    memcpy(parser.prepareRead(room), wire.data(), wire.size());
    parser.received(static_cast<uint32_t>(wire.size()));
    RecordingReceiver first(0, false);
    first.state = 4;
    parser.beginResponse();
    bool error = false;
    parser.parseStatusLine(first, error);
    parser.parseHeaders(first, error);
    ASSERT_EQ(7, first.state);

    uint8_t* to = parser.prepareRead(room);
    EXPECT_EQ(AsyncHttpResponseParser::BUFFER_SIZE - 10, room);
    memcpy(to, "00 OK\r\n", 7);
    parser.received(7);
    RecordingReceiver second(0, false);
    second.state = 4;
    parser.beginResponse();
    parser.parseStatusLine(second, error);
    EXPECT_FALSE(error);
    EXPECT_EQ(std::vector<std::string>({"S:HTTP/1.1|200|OK"}), second.calls);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
