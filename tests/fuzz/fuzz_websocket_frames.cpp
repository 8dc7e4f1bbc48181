// Feeds arbitrary bytes to the server side of a WebSocket connection, in
// pieces whose sizes the input's first bytes choose, as a peer's frames
// arrive on the socket. The peer reads the server's side only now and then
// and its socket buffer is small, so the pongs and closes it is owed are
// held by the connection, which is driven as the serving thread drives it:
// read while its held output has room, written when the socket takes more.
// Whatever the bytes: every call returns, message callbacks come in order
// (begin, data, then complete or abort), text delivered as complete is
// valid UTF-8 and the same whatever the split, a closed connection stays
// closed, the held output stays within its limit and one frame, and what
// the peer reads is whole unmasked server frames, nothing after a close.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "WebSocketConnection.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Checker : quorvex::WebSocket::IWebSocketHandler {
    bool inMessage = false, binary = false;
    std::string data;
    std::vector<std::string> messages;
    int closes = 0;
    void onMessageBegin(bool isBinary) override {
        check(!inMessage);
        inMessage = true;
        binary = isBinary;
        data.clear();
    }
    void onMessageData(const char* d, uint64_t n) override {
        check(inMessage);
        data.append(d, n);
    }
    void onMessageComplete() override {
        check(inMessage);
        inMessage = false;
        if (!binary) {
            int state = 0;
            uint32_t accumulator = 0;
            check(quorvex::WebSocket::validateUtf8(data.data(), data.size(), state, accumulator) == 0);
        }
        messages.push_back(data);
    }
    void onMessageAbort() override {
        check(inMessage);
        inMessage = false;
    }
    void onClose() override { ++closes; }
    bool hasPendingOutput() override { return false; }
    void sendPendingOutput() override {}
};

// The server's frames as the peer reads them: checked whole frames, none
// after a close.
struct ServerStream {
    std::string bytes;
    bool closed = false;
    void take(int fd) {
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        for (;;) {
            if (bytes.size() < 2) return;
            const unsigned char first = static_cast<unsigned char>(bytes[0]);
            const unsigned char second = static_cast<unsigned char>(bytes[1]);
            check((second & 0x80) == 0);
            check((first & 0x70) == 0);
            const uint64_t length = second & 0x7F;
            // The server sends control frames only: pongs and a close.
            const int opcode = first & 0x0F;
            check((first & 0x80) && (opcode == 0x8 || opcode == 0xA) && length <= 125);
            if (bytes.size() < 2 + length) return;
            check(!closed);
            closed = opcode == 0x8;
            bytes.erase(0, 2 + length);
        }
    }
};

constexpr uint64_t kHeldLimit = 512;

// Runs the bytes through a fresh connection in pieces of the given size
// (0: all at once); the messages it completed.
std::vector<std::string> run(const uint8_t* data, size_t size, size_t piece) {
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0);
    const int small = 2048;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Checker handler;
    ServerStream stream;
    {
        auto connection = std::make_shared<quorvex::Connection>(fds[0], "h", "c", "trelk", &handler);
        quorvex::WebSocket::Config config;
        config.bufferSize = 4096;
        config.maxOutputBytes = kHeldLimit;
        check(connection->init(config));
        handler.connection = connection;
        auto serve = [&](size_t calls) {
            for (size_t i = 0; i < calls && !connection->isClosed(); ++i) {
                connection->writeOutput();
                if (connection->outputFull()) break;
                connection->processIncoming();
                check(connection->isClosed() || connection->outputPending() <= kHeldLimit + 127);
                // As the thread does: with nothing more in the socket, the
                // next readiness.
                if (!connection->inputMayFollow()) break;
            }
        };
        size_t pieces = 0;
        for (size_t at = 0; at < size && !connection->isClosed();) {
            const size_t n = piece ? std::min(piece, size - at) : size - at;
            // Whatever the server does not read stays in the socket.
            const ssize_t sent = ::send(fds[1], data + at, n, MSG_NOSIGNAL);
            if (sent > 0) at += static_cast<size_t>(sent);
            // At most one header and one piece a call: enough calls to read
            // all that is there, as the thread would over its passes.
            serve(2 * n + 4);
            // The peer reads every other time.
            if (++pieces % 2 == 0) stream.take(fds[1]);
        }
        // Then it reads all, and the server goes on as the socket lets it,
        // until it has read everything or closed.
        for (int round = 0; round < 100000 && !connection->isClosed(); ++round) {
            stream.take(fds[1]);
            serve(2 * size + 4);
            int unread = 0;
            ::ioctl(fds[0], FIONREAD, &unread);
            if (!unread && !connection->outputPending()) break;
        }
        stream.take(fds[1]);
        if (connection->isClosed()) check(connection->processIncoming() == -2);
        handler.connection.reset();
    }
    check(handler.closes <= 1);
    ::close(fds[0]);
    ::close(fds[1]);
    return handler.messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 16384) return 0;
    const size_t piece = 1 + data[0] % 17;
    const std::vector<std::string> whole = run(data + 1, size - 1, 0);
    const std::vector<std::string> split = run(data + 1, size - 1, piece);
    check(whole == split);
    return 0;
}
