// Feeds arbitrary bytes to the server side of a WebSocket connection, in
// pieces whose sizes the input's first bytes choose, as a peer's frames
// arrive on the socket. Whatever the bytes: every call returns, message
// callbacks come in order (begin, data, then complete or abort), text
// delivered as complete is valid UTF-8 and the same whatever the split, and
// a closed connection stays closed.
#include <sys/socket.h>
#include <unistd.h>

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

void drain(int fd) {
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
}

// Runs the bytes through a fresh connection in pieces of the given size
// (0: all at once); the messages it completed.
std::vector<std::string> run(const uint8_t* data, size_t size, size_t piece) {
    int fds[2];
    check(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    Checker handler;
    {
        auto connection = std::make_shared<quorvex::Connection>(fds[0], "h", "c", "trelk", &handler);
        check(connection->init(4096, 1024, 1024));
        handler.connection = connection;
        for (size_t at = 0; at < size && !connection->isClosed();) {
            const size_t n = piece ? std::min(piece, size - at) : size - at;
            check(::send(fds[1], data + at, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n));
            at += n;
            // At most one header and one piece a call: enough calls to read
            // all that is there, as the thread would over its passes.
            for (size_t i = 0; i < 2 * n + 4 && !connection->isClosed(); ++i) {
                connection->processIncoming();
                drain(fds[1]);
            }
        }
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
