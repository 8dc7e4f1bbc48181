#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "WebSocketFrame.h"

using namespace quorvex::WebSocket;

namespace {

struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~SocketPair() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

int validate(const std::string& bytes) {
    int state = 0;
    uint32_t accumulator = 0;
    return validateUtf8(bytes.data(), bytes.size(), state, accumulator);
}

}  // namespace

TEST(WebSocketFrameTest, HeaderLengthFollowsPayloadLength) {
    const struct {
        uint64_t length;
        std::string header;
    } cases[] = {{0, std::string("\x81\x00", 2)},
                 {125, "\x81\x7D"},
                 {126, std::string("\x81\x7E\x00\x7E", 4)},
                 {65535, "\x81\x7E\xFF\xFF"},
                 {65536, std::string("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
                 {0x0102030405060708ull, "\x81\x7F\x01\x02\x03\x04\x05\x06\x07\x08"}};
    for (const auto& c : cases) {
        unsigned char header[kMaxServerHeader];
        const size_t n = frameHeader(true, 1, c.length, header);
        // Big-endian lengths, and never the mask bit: server frames are
        // not masked.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), n), c.header) << c.length;
    }
    unsigned char header[kMaxServerHeader];
    frameHeader(false, 0xA, 3, header);
    EXPECT_EQ(header[0], 0x0A) << "FIN clear, the opcode in the low bits";
}

TEST(WebSocketFrameTest, SendSomeTakesWhatTheSocketHasRoomFor) {
    SocketPair pair;
    int small = 4096;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string a(100, 'a'), b(1 << 20, 'b');
    const iovec parts[2] = {{&a[0], a.size()}, {&b[0], b.size()}};
    EXPECT_EQ(sendSome(pair.fds[0], parts, 2, 60, false, "test"), 60) << "at most the limit";
    const ssize_t first = sendSome(pair.fds[0], parts, 2, 0, false, "test");
    EXPECT_GT(first, 0);
    EXPECT_LT(first, static_cast<ssize_t>(a.size() + b.size())) << "a socket that is full takes a part";
    EXPECT_EQ(sendSome(pair.fds[0], parts, 2, 0, false, "test"), 0) << "and then nothing, at once";
    ::close(pair.fds[1]);
    pair.fds[1] = -1;
    EXPECT_EQ(sendSome(pair.fds[0], parts, 2, 0, false, "test"), -1) << "a peer gone is an error";
}

TEST(WebSocketFrameTest, ValidatorTable) {
    const struct {
        std::string bytes;
        int state;
    } cases[] = {
        {"plain", 0},
        {"\xF0\x9F\x98\x80", 0},
        {"\xF0\x9F\x98", 1},
        {"\xC3", 1},
        {"\xED\xA0\x80", -1},      // surrogate
        {"\xE0\x80\x80", -1},      // overlong
        {"\xC0\x80", -1},          // overlong
        {"\xF5", -1},              // above the range
        {"\xF4\x90\x80\x80", -1},  // above U+10FFFF
        {"\x80", -1},
        {"\xEF\xBF\xBF", 0},
        {"\xF4\x8F\xBF\xBF", 0},
        // Longer texts, where runs of ASCII are taken in steps.
        {"aaaaaaa\xC3\xA9", 0},
        {"\xC3\xA9"
         "aaaaaaaaaaaaaa",
         0},
        {"aaaaaaaa\xC3", 1},
        {"aaaaaaaaaaaaaaa\x80", -1},
        {"aaaaaaa\x80"
         "bbbbbbbb",
         -1},
        {"\xC3"
         "aaaaaaaaaaaaaaaa",
         -1},  // a character cut short by ASCII
        {"aaaaaaaaaaaaaaaa\xED\xA0\x80", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(validate(c.bytes) < 0 ? -1 : validate(c.bytes), c.state) << c.bytes;
}

TEST(WebSocketFrameTest, ValidatorCarriesACharacterAcrossCalls) {
    const std::string character = "\xF0\x9F\x98\x80";
    int state = 0;
    uint32_t accumulator = 0;
    const int expected[] = {3, 2, 1, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(validateUtf8(&character[i], 1, state, accumulator), expected[i]);
    state = -1;
    EXPECT_LT(validateUtf8("a", 1, state, accumulator), 0) << "an error stays";
}

TEST(WebSocketFrameTest, PayloadUnmaskedTheSameInPieces) {
    const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
    std::string plain;
    for (int i = 0; i < 64; ++i) plain += static_cast<char>('a' + i % 26);
    std::string masked = plain;
    for (size_t i = 0; i < masked.size(); ++i) masked[i] ^= key[i % 4];
    SocketPair pair;
    unsigned char out[64];
    uint64_t offset = 0;
    // Pieces starting at every offset modulo 4, long ones among them.
    for (size_t piece : {1, 2, 5, 13, 40, 3}) {
        ASSERT_EQ(::send(pair.fds[1], masked.data() + offset, piece, 0), static_cast<ssize_t>(piece));
        uint64_t received = 0;
        bool closed = false;
        ASSERT_TRUE(receivePayload(pair.fds[0], true, key, out + offset, piece, offset, received, closed));
        ASSERT_EQ(received, piece);
        offset += received;
    }
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), sizeof out), plain);
}

TEST(WebSocketFrameTest, HeaderCompletedOverSeveralReceives) {
    SocketPair pair;
    const unsigned char header[] = {0x82, 0xFE, 0x01, 0x00, 1, 2, 3, 4};  // 256 bytes, masked
    unsigned char buffer[14];
    FrameCounters counters;
    bool closed = false;
    ASSERT_EQ(::send(pair.fds[1], header, 1, 0), 1);
    ASSERT_TRUE(receiveHeader(pair.fds[0], buffer, counters, closed));
    EXPECT_EQ(counters.buffered, 1u);
    ASSERT_EQ(::send(pair.fds[1], header + 1, 2, 0), 2);
    ASSERT_TRUE(receiveHeader(pair.fds[0], buffer, counters, closed));
    EXPECT_EQ(counters.headerLength, 8u);
    EXPECT_LT(counters.buffered, 8u);
    ASSERT_EQ(::send(pair.fds[1], header + 3, 5, 0), 5);
    ASSERT_TRUE(receiveHeader(pair.fds[0], buffer, counters, closed));
    EXPECT_EQ(counters.buffered, 8u);
    ::shutdown(pair.fds[1], SHUT_WR);
    counters = FrameCounters();
    EXPECT_FALSE(receiveHeader(pair.fds[0], buffer, counters, closed));
    EXPECT_TRUE(closed) << "the end of the stream is the peer's close";
}
