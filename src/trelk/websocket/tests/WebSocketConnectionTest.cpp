#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WebSocketConnection.h"
#include "WebSocketHandshake.h"
#include "WebSocketThread.h"

using namespace quorvex;
using namespace quorvex::WebSocket;

namespace {

// A client frame as a conforming peer writes it: masked.
std::string clientFrame(int firstByte, const std::string& payload, bool mask = true) {
    std::string frame(1, static_cast<char>(firstByte));
    const size_t n = payload.size();
    const char maskBit = mask ? static_cast<char>(0x80) : 0;
    if (n < 126) {
        frame += static_cast<char>(maskBit | static_cast<char>(n));
    } else if (n < 65536) {
        frame += static_cast<char>(maskBit | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int i = 7; i >= 0; --i) frame += static_cast<char>(uint64_t(n) >> (8 * i));
    }
    const char key[4] = {0x37, static_cast<char>(0xFA), 0x21, 0x3D};
    if (mask) frame.append(key, 4);
    for (size_t i = 0; i < n; ++i) frame += mask ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
    return frame;
}

std::string closePayload(int status, const std::string& reason = "") {
    return std::string(1, static_cast<char>(status >> 8)) + static_cast<char>(status) + reason;
}

struct RecordingHandler : IWebSocketHandler {
    std::vector<std::string> events;
    std::string data;
    void onMessageBegin(bool binary) override { events.push_back(binary ? "begin binary" : "begin text"); }
    void onMessageData(const char* d, uint64_t n) override { data.append(d, n); }
    void onMessageComplete() override { events.push_back("complete " + data), data.clear(); }
    void onMessageAbort() override { events.push_back("abort"), data.clear(); }
    void onClose() override { events.push_back("close"); }
    bool hasPendingOutput() override { return false; }
    void sendPendingOutput() override {}
};

Config smallConfig() {
    Config config;
    config.bufferSize = 4096;
    return config;
}

// A connection on one end of a socket pair; the test is the client on the
// other end.
struct Fixture {
    int fds[2] = {-1, -1};
    RecordingHandler handler;
    std::shared_ptr<Connection> connection;
    explicit Fixture(const Config& config = smallConfig()) {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        connection = std::make_shared<Connection>(fds[0], "tv", "10.0.0.2", "trelk", &handler);
        EXPECT_TRUE(connection->init(config));
        handler.connection = connection;
    }
    ~Fixture() {
        handler.connection.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // Runs the connection until it has read everything sent (or closed).
    int pump() {
        int result = 0;
        for (int i = 0; i < 10000 && !connection->isClosed(); ++i) {
            result = connection->processIncoming();
            int pending = 0;
            ::ioctl(fds[0], FIONREAD, &pending);
            if (result != 0 || pending == 0) break;
        }
        return result;
    }
    // The frames the server wrote, as (opcode, payload).
    std::vector<std::pair<int, std::string>> frames() {
        std::string wire;
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) wire.append(buffer, n);
        std::vector<std::pair<int, std::string>> out;
        size_t at = 0;
        while (at + 2 <= wire.size()) {
            EXPECT_EQ(static_cast<unsigned char>(wire[at + 1]) & 0x80, 0);
            uint64_t len = static_cast<unsigned char>(wire[at + 1]) & 0x7F;
            size_t h = 2;
            if (len == 126) len = (uint64_t(uint8_t(wire[at + 2])) << 8) | uint8_t(wire[at + 3]), h = 4;
            out.emplace_back(wire[at] & 0x0F, wire.substr(at + h, len));
            at += h + len;
        }
        return out;
    }
};

}  // namespace

TEST(WebSocketConnectionTest, IncomingFrameTable) {
    const std::string ping125(125, 'p');
    const struct {
        const char* name;
        std::string wire;
        int result;
        std::vector<std::string> events;
        std::vector<std::pair<int, std::string>> replies;
    } cases[] = {
        {"text", clientFrame(0x81, "hello"), 0, {"begin text", "complete hello"}, {}},
        {"empty text", clientFrame(0x81, ""), 0, {"begin text", "complete "}, {}},
        {"unmasked frame is refused",
         clientFrame(0x81, "hi", false),
         -5,
         {"close"},
         {{8, closePayload(1002)}}},
        {"rsv bit", clientFrame(0xC1, "hi"), -5, {"close"}, {{8, closePayload(1002)}}},
        {"opcode 3", clientFrame(0x83, ""), -5, {"close"}, {{8, closePayload(1002)}}},
        {"opcode 11", clientFrame(0x8B, ""), -5, {"close"}, {{8, closePayload(1002)}}},
        {"control without fin", clientFrame(0x09, ""), -5, {"close"}, {{8, closePayload(1002)}}},
        {"ping 125 answered", clientFrame(0x89, ping125), 0, {}, {{10, ping125}}},
        {"ping 126", clientFrame(0x89, std::string(126, 'p')), -5, {"close"}, {{8, closePayload(1002)}}},
        {"empty close", clientFrame(0x88, ""), 0, {"close"}, {{8, closePayload(1000)}}},
        {"close of 1 byte", clientFrame(0x88, "x"), -5, {"close"}, {{8, closePayload(1002)}}},
        {"close 999", clientFrame(0x88, closePayload(999)), -5, {"close"}, {{8, closePayload(1002)}}},
        {"close 1005", clientFrame(0x88, closePayload(1005)), -5, {"close"}, {{8, closePayload(1002)}}},
        {"close 4999 echoed",
         clientFrame(0x88, closePayload(4999, "bye")),
         -5,
         {"close"},
         {{8, closePayload(4999, "bye")}}},
        {"close reason not utf-8",
         clientFrame(0x88, closePayload(1000, "\xC0")),
         -5,
         {"close"},
         {{8, closePayload(1007, "Bad Data")}}},
        {"fragments, character split across frames",
         clientFrame(0x01, "a\xE2\x82") + clientFrame(0x89, "p") +
             clientFrame(0x80,
                         "\xAC"
                         "b"),
         0,
         {"begin text",
          "complete a\xE2\x82\xAC"
          "b"},
         {{10, "p"}}},
        {"final frame ends inside a character",
         clientFrame(0x01, "a\xE2\x82") + clientFrame(0x80, ""),
         -5,
         {"begin text", "abort", "close"},
         {{8, closePayload(1007)}}},
        {"binary while text incoming",
         clientFrame(0x01, "a") + clientFrame(0x82, "b"),
         -5,
         {"begin text", "close"},
         {{8, closePayload(1002)}}},
        {"continuation without message", clientFrame(0x80, "a"), -5, {"close"}, {{8, closePayload(1002)}}},
        {"invalid utf-8 text",
         clientFrame(0x81, "\xED\xA0\x80"),
         -5,
         {"begin text", "abort", "close"},
         {{8, closePayload(1007)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.send(c.wire);
        int result = 0;
        for (int i = 0; i < 100 && !f.connection->isClosed(); ++i) {
            result = f.connection->processIncoming();
            if (result != 0) break;
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(f.handler.events, c.events);
        EXPECT_EQ(f.frames(), c.replies);
    }
}

TEST(WebSocketConnectionTest, LargeFramePassesThroughTheBufferInPieces) {
    // A final frame larger than the buffer whose mid-frame flush falls
    // inside a character is still accepted.
    std::string text(5000, 'a');
    text.replace(4094, 3, "\xE2\x82\xAC");
    Fixture f;
    f.send(clientFrame(0x81, text));
    for (int i = 0; i < 100 && f.handler.events.size() < 2; ++i)
        ASSERT_EQ(f.connection->processIncoming(), 0);
    EXPECT_EQ(f.handler.events, (std::vector<std::string>{"begin text", "complete " + text}));
}

TEST(WebSocketConnectionTest, PeerEndingTheStreamClosesTheConnection) {
    Fixture f;
    f.send(clientFrame(0x01, "abc"));
    EXPECT_EQ(f.connection->processIncoming(), 0);
    ::shutdown(f.fds[1], SHUT_WR);
    EXPECT_NE(f.connection->processIncoming(), 0);
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_EQ(f.handler.events.back(), "close");
    EXPECT_EQ(f.connection->processIncoming(), -2) << "a closed connection is not read again";
}

TEST(WebSocketConnectionTest, OurCloseThenThePeersAnswer) {
    Fixture f;
    EXPECT_EQ(f.connection->close(false), 0);
    EXPECT_FALSE(f.connection->isOpen());
    EXPECT_FALSE(f.connection->isClosed()) << "closing";
    EXPECT_EQ(f.frames(), (std::vector<std::pair<int, std::string>>{{8, closePayload(1001)}}));
    f.send(clientFrame(0x88, closePayload(1000)));
    EXPECT_EQ(f.connection->processIncoming(), 0);
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_TRUE(f.frames().empty()) << "no reply to the answer";
    EXPECT_EQ(f.connection->close(true), 0) << "nothing on a closed connection";
}

TEST(WebSocketConnectionTest, UnansweredCloseEndsAfterTheTimeout) {
    Fixture f;
    f.connection->close(false);
    const auto now = std::chrono::steady_clock::now();
    EXPECT_GT(f.connection->service(now), 0);
    EXPECT_FALSE(f.connection->isClosed());
    EXPECT_EQ(f.connection->service(now + std::chrono::milliseconds(smallConfig().closeTimeoutMs + 1)), -1);
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_EQ(f.handler.events, (std::vector<std::string>{"close"})) << "the waiter is released";
}

TEST(WebSocketConnectionTest, SendOperations) {
    Fixture f;
    EXPECT_EQ(f.connection->sendFragment("a", 1), -2);
    EXPECT_EQ(f.connection->sendLastFragment("a", 1), -2);
    EXPECT_EQ(f.connection->sendFirstFragment(2, "a", 1), -3);
    EXPECT_EQ(f.connection->sendText(nullptr, 1), -3);
    EXPECT_EQ(f.connection->sendText("\xC0", 1), 0) << "whole messages are not checked";
    EXPECT_EQ(f.connection->sendFirstFragment(0, "\xC0", 1), -6);
    EXPECT_EQ(f.connection->sendFirstFragment(0, "a\xE2", 2), 0);
    EXPECT_EQ(f.connection->sendLastFragment("", 0), -6) << "cannot end inside a character";
    EXPECT_EQ(f.connection->sendLastFragment("\x82\xAC", 2), 0);
    EXPECT_EQ(f.connection->sendLastFragment("a", 1), -2) << "the message has ended";
    EXPECT_EQ(f.frames(),
              (std::vector<std::pair<int, std::string>>{{1, "\xC0"}, {1, "a\xE2"}, {0, "\x82\xAC"}}));
}

TEST(WebSocketConnectionTest, FailedWriteFailsTheConnection) {
    Fixture f;
    ::close(f.fds[1]);
    f.fds[1] = ::dup(f.fds[0]);  // keeps the fixture's closes balanced
    ::shutdown(f.fds[0], SHUT_WR);
    EXPECT_EQ(f.connection->sendText("x", 1), -4);
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_EQ(f.handler.events, (std::vector<std::string>{"close"}));
}

TEST(WebSocketConnectionTest, FramesArriveByteExactWhateverTheSocketTakes) {
    // Small socket buffers make the kernel take each write in parts, across
    // the seam between header and payload too; what it does not take is
    // held and written as the peer reads.
    const struct {
        uint64_t length;
        uint64_t sendChunk;
        bool moved;
    } cases[] = {{3, 1024, false},       {1000, 1024, false}, {70000, 1024, false}, {70000, 65536, true},
                 {1 << 20, 65536, true}, {1 << 20, 0, false}, {20000, 1024, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.sendChunk));
        Config config = smallConfig();
        config.maxSendChunk = c.sendChunk;
        Fixture f(config);
        const int small = 2048;
        ::setsockopt(f.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(f.fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string payload(c.length, '\0');
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 % 251);
        const size_t header = c.length < 126 ? 2 : c.length < 65536 ? 4 : 10;
        std::string wire;
        std::thread reader([&] {
            char buffer[65536];
            while (wire.size() < header + c.length) {
                const ssize_t n = ::recv(f.fds[1], buffer, sizeof buffer, 0);
                if (n <= 0) break;
                wire.append(buffer, static_cast<size_t>(n));
            }
        });
        std::string copy = payload;
        EXPECT_EQ(c.moved ? f.connection->sendText(std::move(copy))
                          : f.connection->sendMessage(true, payload.data(), payload.size()),
                  0);
        while (f.connection->outputPending() && !f.connection->isClosed()) {
            pollfd writable{f.fds[0], POLLOUT, 0};
            ASSERT_EQ(::poll(&writable, 1, 10000), 1);
            f.connection->writeOutput();
        }
        reader.join();
        ASSERT_EQ(wire.size(), header + c.length);
        EXPECT_EQ(static_cast<unsigned char>(wire[0]), c.moved ? 0x81 : 0x82);
        EXPECT_TRUE(wire.compare(header, std::string::npos, payload) == 0);
        EXPECT_EQ(f.connection->outputWritten(), f.connection->outputMade());
    }
}

// A peer that sends and never reads: what it is owed is held up to the
// limit, past which the serving thread reads it no more; a send never waits
// for it; and once it has taken nothing for the stall time it is cut off.
TEST(WebSocketConnectionTest, OutputForAPeerThatDoesNotReadIsBoundedThenCutOff) {
    Config config = smallConfig();
    config.maxOutputBytes = 8192;
    Fixture f(config);
    const int small = 2048;
    ::setsockopt(f.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    const std::string ping = clientFrame(0x89, std::string(125, 'p'));
    int pings = 0;
    while (!f.connection->outputFull() && pings < 10000) {
        f.send(ping);
        ++pings;
        ASSERT_EQ(f.connection->processIncoming(), 0);
    }
    ASSERT_TRUE(f.connection->outputFull()) << pings << " pings";
    EXPECT_LT(f.connection->outputPending(), config.maxOutputBytes + 127)
        << "one pong past the limit at most";
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(f.connection->sendText(std::string(4 << 20, 'x')), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << "a send waited";
    EXPECT_GT(f.connection->service(std::chrono::steady_clock::now()), 0) << "within the stall time";
    EXPECT_TRUE(f.connection->isOpen());
    EXPECT_EQ(f.connection->service(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(config.writeStallMs + 1)),
              -1);
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_EQ(f.handler.events, (std::vector<std::string>{"close"}));
    EXPECT_EQ(f.connection->outputPending(), 0u) << "what it was owed is let go";
}

// A peer that goes quiet is asked with a ping at half the idle limit; its
// pong counts as hearing from it. One that stays quiet is closed at the limit.
TEST(WebSocketConnectionTest, QuietPeerIsAskedThenClosed) {
    Config config = smallConfig();
    config.idleLimitMs = 1000;
    Fixture f(config);
    const auto half = std::chrono::milliseconds(config.idleLimitMs / 2);
    const auto start = f.connection->lastHeard();
    EXPECT_GT(f.connection->service(start), 0);
    EXPECT_TRUE(f.frames().empty());
    f.connection->service(start + half);
    EXPECT_EQ(f.frames(), (std::vector<std::pair<int, std::string>>{{9, ""}}));
    f.send(clientFrame(0x8A, ""));
    EXPECT_EQ(f.connection->processIncoming(), 0);
    const auto answered = f.connection->lastHeard();
    EXPECT_GT(answered, start) << "a pong is hearing from the peer";
    f.connection->service(start + 2 * half);
    EXPECT_TRUE(f.connection->isOpen()) << "heard from within the limit";
    f.connection->service(answered + half);
    EXPECT_EQ(f.frames(), (std::vector<std::pair<int, std::string>>{{9, ""}})) << "asked again";
    f.connection->service(answered + 2 * half);
    EXPECT_EQ(f.frames(), (std::vector<std::pair<int, std::string>>{{8, closePayload(1001)}}));
    EXPECT_FALSE(f.connection->isOpen());
    EXPECT_FALSE(f.connection->isClosed()) << "closing, for the close timeout";
}

TEST(WebSocketConnectionTest, EndNowClosesWithoutWaitingForThePeer) {
    Fixture f;
    f.connection->endNow();
    EXPECT_TRUE(f.connection->isClosed());
    EXPECT_EQ(f.handler.events, (std::vector<std::string>{"close"}));
    EXPECT_EQ(f.frames(), (std::vector<std::pair<int, std::string>>{{8, closePayload(1001)}}));
    char byte;
    EXPECT_EQ(::recv(f.fds[1], &byte, 1, MSG_DONTWAIT), 0) << "the socket is shut down";
    f.connection->endNow();
    EXPECT_EQ(f.handler.events.size(), 1u) << "once";
}
