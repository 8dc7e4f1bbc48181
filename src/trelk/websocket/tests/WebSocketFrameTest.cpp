#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
    std::string readAll(size_t n) {
        std::string out;
        while (out.size() < n) {
            char buffer[65536];
            const ssize_t got = ::recv(fds[1], buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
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
        size_t header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65535, 4}, {65536, 10}};
    for (const auto& c : cases) {
        SocketPair pair;
        const std::string payload(c.length, 'x');
        std::thread reader([&] {
            const std::string wire = pair.readAll(c.header + c.length);
            ASSERT_EQ(wire.size(), c.header + c.length) << c.length;
            EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x81);
            EXPECT_EQ(static_cast<unsigned char>(wire[1]) & 0x80, 0) << "server frames are never masked";
            uint64_t announced = static_cast<unsigned char>(wire[1]) & 0x7F;
            if (c.header == 4) announced = (uint64_t(uint8_t(wire[2])) << 8) | uint8_t(wire[3]);
            if (c.header == 10) {
                announced = 0;
                for (int i = 0; i < 8; ++i) announced = (announced << 8) | uint8_t(wire[2 + i]);
            }
            EXPECT_EQ(announced, c.length);
        });
        EXPECT_TRUE(sendFrame(pair.fds[0], true, 1, payload.data(), payload.size(), 1024));
        reader.join();
    }
}

TEST(WebSocketFrameTest, FrameArrivesByteExactThroughShortSends) {
    // Small socket buffers make the kernel take each piece in parts, across
    // the seam between header and payload too.
    const struct {
        uint64_t length;
        uint64_t sendChunk;
    } cases[] = {{3, 1024}, {1000, 1024}, {70000, 1024}, {70000, 65536}, {1 << 20, 65536}, {1 << 20, 0}};
    for (const auto& c : cases) {
        SocketPair pair;
        int small = 2048;
        ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string payload(c.length, '\0');
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
        const size_t header = c.length < 126 ? 2 : c.length < 65536 ? 4 : 10;
        std::string wire;
        std::thread reader([&] { wire = pair.readAll(header + c.length); });
        EXPECT_TRUE(sendFrame(pair.fds[0], false, 2, payload.data(), payload.size(), c.sendChunk));
        reader.join();
        ASSERT_EQ(wire.size(), header + c.length) << c.length << " " << c.sendChunk;
        EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x02);
        EXPECT_TRUE(wire.compare(header, std::string::npos, payload) == 0) << c.length << " " << c.sendChunk;
    }
}

TEST(WebSocketFrameTest, SendToAPeerThatStopsReadingFailsInsteadOfCuttingTheFrame) {
    SocketPair pair;
    int small = 4096;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string payload(4 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sendFrame(pair.fds[0], true, 2, payload.data(), payload.size(), 1024));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kSendStallMs - 100));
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
        {"\xC3\xA9" "aaaaaaaaaaaaaa", 0},
        {"aaaaaaaa\xC3", 1},
        {"aaaaaaaaaaaaaaa\x80", -1},
        {"aaaaaaa\x80" "bbbbbbbb", -1},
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
