#include "AsyncHttpSocketRequest.h"

#include <cstring>

#include <gtest/gtest.h>

#include "AsyncHttpSocketConnection.h"

#include <string>
#include <vector>

namespace quorvex {
namespace net {
namespace {

// The head as the request writes it through a send buffer of the given
// size, and the number of writeRequest calls that gave bytes.
std::string writeHead(AsyncHttpSocketRequest& request, uint32_t capacity, int* calls = nullptr) {
    std::string head;
    std::vector<uint8_t> buffer(capacity);
    int count = 0;
    for (;;) {
        uint32_t length = capacity;
        request.writeRequest(buffer.data(), length);
        if (length == 0) break;
        head.append(reinterpret_cast<char*>(buffer.data()), length);
        ++count;
    }
    if (calls) *calls = count;
    return head;
}

bool endsLine(const std::string& text) {
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

std::string head(int method, int version, const std::string& url, const HttpHeaderMap& headers = {},
                 const std::string& body = "") {
    AsyncHttpSocketRequest request(nullptr, 0, method, version, nullptr);
    request.setUrl(AseUrl(url));
    request.setRequestHeaders(headers);
    request.setRequestBody(reinterpret_cast<const uint8_t*>(body.data()), static_cast<uint32_t>(body.size()));
    return writeHead(request, AsyncHttpSocketConnection::SEND_BUFFER_SIZE);
}

TEST(AsyncHttpSocketRequestTest, ComposesRequestLineAndDefaultFields) {
    struct Case {
        int method;
        int version;
        std::string url;
        HttpHeaderMap headers;
        std::string body;
        std::string expected;
    } cases[] = {
        {0, 1, "http://example.com", {}, "", "GET / HTTP/1.1\r\nAccept: */*\r\nHost: example.com\r\n\r\n"},
        {0,
         0,
         "http://h:8080/a/b?q=1#f",
         {},
         "",
         "GET /a/b?q=1#f HTTP/1.0\r\nAccept: */*\r\nHost: h:8080\r\n\r\n"},
        {1,
         1,
         "http://u:pw@[fe80::1]:81/x?",
         {},
         "",
         "HEAD /x? HTTP/1.1\r\nAccept: */*\r\nHost: [fe80::1]:81\r\n\r\n"},
        // Caller fields keep their own letter case, replace defaults and go
        // out in case-insensitive name order.
        {0,
         1,
         "http://h/m",
         {{"X-Device", "tv"}, {"host", "other"}, {"Range", "bytes=0-9"}},
         "",
         "GET /m HTTP/1.1\r\nAccept: */*\r\nhost: other\r\nRange: bytes=0-9\r\nX-Device: tv\r\n\r\n"},
        {0,
         1,
         "http://h/",
         {{"content-length", "0"}},
         "",
         "GET / HTTP/1.1\r\nAccept: */*\r\ncontent-length: 0\r\nHost: h\r\n\r\n"},
        {2, 1, "http://h/p", {}, "", "POST /p HTTP/1.1\r\nHost: h\r\n\r\n"},
        {2, 1, "http://h/p", {}, "abc", "POST /p HTTP/1.1\r\nContent-Length: 3\r\nHost: h\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.expected, head(c.method, c.version, c.url, c.headers, c.body));
    }
}

TEST(AsyncHttpSocketRequestTest, HeadGoesOutInPiecesThatKeepLinesWhole) {
    AsyncHttpSocketRequest request(nullptr, 0, 0, 1, nullptr);
    request.setUrl(AseUrl("http://h/" + std::string(3000, 'p')));
    HttpHeaderMap headers{{"X-A", std::string(900, 'a')},
                          {"X-B", std::string(900, 'b')},
                          {"X-C", std::string(900, 'c')},
                          {"X-D", std::string(5000, 'd')}};
    request.setRequestHeaders(headers);
    std::vector<std::string> pieces;
    std::vector<uint8_t> buffer(AsyncHttpSocketConnection::SEND_BUFFER_SIZE);
    for (;;) {
        uint32_t length = static_cast<uint32_t>(buffer.size());
        request.writeRequest(buffer.data(), length);
        if (length == 0) break;
        pieces.emplace_back(reinterpret_cast<char*>(buffer.data()), length);
    }
    std::string whole;
    for (const std::string& piece : pieces) whole += piece;
    EXPECT_EQ("GET /" + std::string(3000, 'p') + " HTTP/1.1\r\nAccept: */*\r\nHost: h\r\nX-A: " +
                  std::string(900, 'a') + "\r\nX-B: " + std::string(900, 'b') +
                  "\r\nX-C: " + std::string(900, 'c') + "\r\nX-D: " + std::string(5000, 'd') + "\r\n\r\n",
              whole);
    // The request line is split over two sends; the short header lines are
    // never split: every piece that holds them ends with a line end.
    ASSERT_GE(pieces.size(), 6u);
    EXPECT_EQ(2048u, pieces[0].size());
    EXPECT_TRUE(endsLine(pieces[1]));
    EXPECT_TRUE(endsLine(pieces[2]));
    EXPECT_EQ(1, request.getState());
}

// Runs the response grammar over the wire bytes (at most one buffer's worth)
// into the request, as the connection does. False on a protocol error.
bool receive(AsyncHttpSocketRequest& request, AsyncHttpResponseParser& parser, const std::string& wire) {
    uint32_t room = 0;
    uint8_t* to = parser.prepareRead(room);
    memcpy(to, wire.data(), wire.size());
    parser.received(static_cast<uint32_t>(wire.size()));
    while (parser.hasUnparsed() && request.getState() != 7) {
        bool error = false;
        switch (request.getState()) {
            case 3:
                request.setState(4);
                parser.beginResponse();
                break;
            case 4:
                parser.parseStatusLine(request, error);
                break;
            case 5:
                parser.parseHeaders(request, error);
                break;
            default:
                parser.parseBody(request, error);
        }
        if (error) return false;
    }
    return true;
}

TEST(AsyncHttpSocketRequestTest, FieldsDecideTheBodyFraming) {
    struct Case {
        const char* name;
        int method;
        std::string wire;
        bool parses;
        int64_t length;
        bool chunked;
        int state;
    } cases[] = {
        {"content length", 0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, 10, false, 6},
        {"HEAD with a length", 1, "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", true, 0, false, 7},
        {"304 with a length", 0, "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n", true, 0, false,
         7},
        {"204 chunked", 0, "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n\r\n", true, 0, false,
         7},
        {"length then chunked", 0,
         "HTTP/1.1 200 OK\r\ncontent-length: 10\r\nTransfer-Encoding: CHUNKED\r\n\r\n", true, -1, true, 6},
        {"chunked then length", 0,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n", true, -1, true, 6},
        {"coding list", 0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", true, -1, false, 6},
        {"no length", 0, "HTTP/1.1 200 OK\r\n\r\n", true, -1, false, 6},
        {"length not a number", 0, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", true, 0, false, 7},
        {"negative length", 0, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", true, -1, false, 6},
        {"largest length", 0, "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n", true,
         INT64_MAX, false, 6},
        {"length beyond 64 bits", 0, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         false, -1, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsyncHttpSocketRequest request(nullptr, 0, c.method, 1, nullptr);
        request.setState(3);
        AsyncHttpResponseParser parser;
        EXPECT_EQ(c.parses, receive(request, parser, c.wire));
        EXPECT_EQ(c.length, request.getContentLength());
        EXPECT_EQ(c.chunked, request.isChunked());
        EXPECT_EQ(c.state, request.getState());
    }
}

TEST(AsyncHttpSocketRequestTest, StatusLineAndFieldValues) {
    AsyncHttpSocketRequest request(nullptr, 0, 0, 1, nullptr);
    request.setState(3);
    AsyncHttpResponseParser parser;
    ASSERT_TRUE(receive(request, parser,
                        "HTTP/1.0 404 Not Found\r\nX-Folded: one\r\n \t two \r\nX-Empty:\r\nx-dup: first\r\n"
                        "X-Dup: second\r\nContent-Length: 0\r\n\r\n"));
    uint32_t major = 9, minor = 9;
    request.getResponseHttpVersion(major, minor);
    EXPECT_EQ(1u, major);
    EXPECT_EQ(0u, minor);
    EXPECT_EQ(404, request.getResponseCode());
    EXPECT_EQ("one two", request.getResponseHeader("x-folded"));
    EXPECT_EQ("", request.getResponseHeader("X-Empty"));
    EXPECT_EQ("first", request.getResponseHeader("X-DUP"));
    EXPECT_EQ(5u, request.getResponseHeaders().size());
    EXPECT_TRUE(request.hasBodyFraming());
    EXPECT_EQ(100, request.getProgress());

    AsyncHttpSocketRequest odd(nullptr, 0, 0, 1, nullptr);
    odd.setState(3);
    AsyncHttpResponseParser oddParser;
    ASSERT_TRUE(receive(odd, oddParser, "ICY 200 OK\r\n\r\n"));
    odd.getResponseHttpVersion(major, minor);
    EXPECT_EQ(0u, major);
    EXPECT_EQ(0u, minor);
    EXPECT_FALSE(odd.hasBodyFraming());
}

TEST(AsyncHttpSocketRequestTest, BufferedBodiesAreReadInPieces) {
    AsyncHttpSocketRequest request(nullptr, 0, 0, 1, nullptr);
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(-1, request.readResponseBody(buffer, length));  // nothing received yet

    request.setState(3);
    AsyncHttpResponseParser parser;
    ASSERT_TRUE(receive(request, parser, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789"));
    EXPECT_EQ(7, request.getState());
    EXPECT_EQ(0, request.getProgress());
    length = 4;
    EXPECT_EQ(0, request.readResponseBody(buffer, length));
    EXPECT_EQ("0123", std::string(reinterpret_cast<char*>(buffer), length));
    EXPECT_EQ(40, request.getProgress());
    length = sizeof buffer;
    EXPECT_EQ(1, request.readResponseBody(buffer, length));
    EXPECT_EQ("456789", std::string(reinterpret_cast<char*>(buffer), length));
    EXPECT_EQ(100, request.getProgress());

    AsyncHttpSocketRequest chunked(nullptr, 0, 0, 1, nullptr);
    chunked.setState(3);
    AsyncHttpResponseParser chunkParser;
    ASSERT_TRUE(
        receive(chunked, chunkParser, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"));
    EXPECT_EQ(-1, chunked.getProgress());
    uint32_t total = 0;
    EXPECT_EQ(0, chunked.discardResponseBody(total));
    EXPECT_EQ(3u, total);
    // Between chunks nothing is left to read and nothing is read from the
    // socket.
    length = sizeof buffer;
    EXPECT_EQ(0, chunked.readResponseBody(buffer, length));
    EXPECT_EQ(0u, length);
}

TEST(AsyncHttpSocketRequestTest, PauseMovesTheDeadlineLater) {
    AsyncHttpSocketRequest request(nullptr, 0, 0, 1, nullptr);
    auto second = [](int64_t n) { return MicroTime(n * 1000000); };
    EXPECT_EQ(MicroTime::ZERO, request.getDeadline());
    request.armDeadline(second(10));
    EXPECT_EQ(MicroTime::INFINITE, request.getDeadline());  // no time-out
    request.setTimeout(second(1));
    request.armDeadline(second(10));
    EXPECT_EQ(second(11), request.getDeadline());
    request.suspend(second(12));
    EXPECT_EQ(MicroTime::INFINITE, request.getDeadline());
    request.resume(second(15));
    EXPECT_EQ(second(14), request.getDeadline());
    // Resuming with a time before the pause only ends the pause.
    request.suspend(second(20));
    request.resume(second(19));
    EXPECT_EQ(second(14), request.getDeadline());
}

}  // namespace
}  // namespace net
}  // namespace quorvex
