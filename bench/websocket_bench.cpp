// The WebSocket library under load, against civetweb's own WebSocket echo
// in the same run with the same client: round-trip throughput of 1 KB,
// 64 KB and 1 MB text messages, and the CPU a server spends over an idle
// period with one open connection.
//
//   websocket_bench [--idle SECONDS]     (default 60)
//
// SEND_CHUNK, RECV_CHUNK and BUFFER in the environment replace our server's
// limits (65536, 32768 and 65536 bytes, as the REST port uses them).
#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "WebSocketHandshake.h"
#include "WebSocketServer.h"
#include "WebSocketThread.h"

using namespace quorvex;

namespace {

// Sends every message back as it came.
class EchoServer : public IWebSocketServer {
public:
    explicit EchoServer(WebSocketThread& thread) : m_thread(thread) {}
    void onMessageBegin(bool) override { m_collecting.clear(); }
    void onMessageData(const char* d, uint64_t n) override { m_collecting.append(d, n); }
    void onMessageComplete() override {
        {
            base::ScopedMutex lock(m_mutex);
            m_out.push_back(std::move(m_collecting));
        }
        m_collecting.clear();
        m_thread.wake();
    }
    void onMessageAbort() override { m_collecting.clear(); }
    bool hasPendingOutput() override {
        base::ScopedMutex lock(m_mutex);
        return !m_out.empty();
    }
    void sendPendingOutput() override {
        base::ScopedMutex lock(m_mutex);
        for (const std::string& text : m_out) connection->sendText(text.data(), text.size());
        m_out.clear();
    }

private:
    WebSocketThread& m_thread;
    std::string m_collecting;
    std::vector<std::string> m_out;
};

int listenLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0)
        return -1;
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Our server: an accepting thread that runs the handshake, then the one
// WebSocket thread serves every connection.
class OurServer {
public:
    OurServer() {
        m_listen = listenLoopback(m_port);
        m_thread.Start();
        m_accepting = std::thread([this] { acceptLoop(); });
    }
    ~OurServer() {
        ::shutdown(m_listen, SHUT_RDWR);
        m_accepting.join();
        m_thread.stop();
        m_thread.Wait(base::Time());
        for (auto& s : m_servers) s->connection.reset();
        for (int fd : m_sockets) ::close(fd);
        ::close(m_listen);
    }
    int port() const { return m_port; }

private:
    void acceptLoop() {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) return;
            std::string head;
            char c;
            while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos &&
                   ::recv(fd, &c, 1, 0) == 1)
                head += c;
            std::vector<std::string> names, values;
            for (size_t at = head.find("\r\n") + 2; at < head.size();) {
                const size_t end = head.find("\r\n", at);
                const std::string line = head.substr(at, end - at);
                at = end + 2;
                const size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                names.push_back(line.substr(0, colon));
                values.push_back(line.substr(line.find_first_not_of(' ', colon + 1)));
            }
            std::vector<const char*> n, v;
            for (size_t i = 0; i < names.size(); ++i)
                n.push_back(names[i].c_str()), v.push_back(values[i].c_str());
            WebSocket::Request request;
            auto server = std::make_shared<EchoServer>(m_thread);
            WebSocket::Config config;
            config.bufferSize = 65536;
            config.maxReceiveChunk = 32768;
            config.maxSendChunk = 65536;
            if (const char* v = getenv("SEND_CHUNK")) config.maxSendChunk = std::strtoull(v, nullptr, 10);
            if (const char* v = getenv("RECV_CHUNK")) config.maxReceiveChunk = std::strtoull(v, nullptr, 10);
            if (const char* v = getenv("BUFFER")) config.bufferSize = std::strtoull(v, nullptr, 10);
            if (WebSocket::parseRequest(fd, n.data(), v.data(), static_cast<int>(n.size()), "127.0.0.1",
                                        request) != 0 ||
                WebSocket::accept(request, "trelk", config, server.get()) != 0) {
                ::close(fd);
                continue;
            }
            m_thread.addHandler(server);
            m_servers.push_back(server);
            m_sockets.push_back(fd);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    WebSocketThread m_thread{"Bench"};
    std::thread m_accepting;
    std::vector<std::shared_ptr<EchoServer>> m_servers;
    std::vector<int> m_sockets;
};

int civetData(mg_connection* connection, int bits, char* data, size_t length, void*) {
    if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_TEXT)
        mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, data, length);
    return (bits & 0x0F) == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE ? 0 : 1;
}

// The same client for both: blocking socket, masked frames, one message
// out and its echo back at a time.
class Client {
public:
    explicit Client(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A server that stops answering ends the run instead of holding it.
        timeval limit{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
        const std::string upgrade =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Protocol: trelk\r\n\r\n";
        sendAll(upgrade.data(), upgrade.size());
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(m_fd, &c, 1, 0) == 1) head += c;
        if (head.compare(0, 12, "HTTP/1.1 101") != 0) std::abort();
    }
    ~Client() { ::close(m_fd); }
    void roundTrip(const std::string& message) {
        std::string frame(1, static_cast<char>(0x81));
        const uint64_t n = message.size();
        if (n < 126) {
            frame += static_cast<char>(0x80 | n);
        } else if (n < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(n >> 8);
            frame += static_cast<char>(n);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int i = 7; i >= 0; --i) frame += static_cast<char>(n >> (8 * i));
        }
        frame += std::string(4, '\0');  // a zero mask key leaves the bytes as they are
        frame += message;
        sendAll(frame.data(), frame.size());
        unsigned char header[10];
        readAll(header, 2);
        uint64_t length = header[1] & 0x7F;
        if (length == 126) {
            readAll(header + 2, 2);
            length = (uint64_t(header[2]) << 8) | header[3];
        } else if (length == 127) {
            readAll(header + 2, 8);
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | header[2 + i];
        }
        m_buffer.resize(length);
        readAll(&m_buffer[0], length);
        if (length != n) std::abort();
    }

private:
    void sendAll(const char* data, size_t n) {
        while (n) {
            const ssize_t sent = ::send(m_fd, data, n, MSG_NOSIGNAL);
            if (sent <= 0) std::abort();
            data += sent;
            n -= static_cast<size_t>(sent);
        }
    }
    void readAll(void* into, size_t n) {
        char* p = static_cast<char*>(into);
        while (n) {
            const ssize_t got = ::recv(m_fd, p, n, 0);
            if (got <= 0) {
                std::fprintf(stderr, "the server stopped answering\n");
                std::exit(3);
            }
            p += got;
            n -= static_cast<size_t>(got);
        }
    }
    int m_fd = -1;
    std::string m_buffer;
};

double mbPerSecond(int port, size_t size, int count) {
    Client client(port);
    const std::string message(size, 'a');
    client.roundTrip(message);  // warm-up
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) client.roundTrip(message);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::max(best, 2.0 * static_cast<double>(size) * count / seconds / 1e6);
    }
    return best;
}

double cpuSeconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double idleCpuPercent(int port, int seconds) {
    Client client(port);
    client.roundTrip("x");
    const double before = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return 100.0 * (cpuSeconds() - before) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int idle = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--idle") == 0) idle = std::atoi(argv[i + 1]);
    mg_init_library(0);
    const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "4",
                             "tcp_nodelay",     "1",           nullptr};
    mg_callbacks callbacks{};
    mg_context* civet = mg_start(&callbacks, nullptr, options);
    if (!civet) return 1;
    mg_set_websocket_handler(civet, "/", nullptr, nullptr, civetData, nullptr, nullptr);
    mg_server_port civetPort{};
    mg_get_server_ports(civet, 1, &civetPort);
    auto ours = std::make_unique<OurServer>();

    std::printf("%-10s %12s %12s %8s\n", "message", "ours MB/s", "civet MB/s", "ratio");
    const struct {
        const char* name;
        size_t size;
        int count;
    } sizes[] = {{"1 KB", 1024, 5000}, {"64 KB", 65536, 500}, {"1 MB", 1 << 20, 40}};
    for (const auto& s : sizes) {
        // A smoke run sends a few messages of each size.
        const int count = bench::smokeOr(s.count, 3);
        const double our = mbPerSecond(ours->port(), s.size, count);
        const double theirs = mbPerSecond(civetPort.port, s.size, count);
        std::printf("%-10s %12.1f %12.1f %8.2f\n", s.name, our, theirs, our / theirs);
    }
    const double ourIdle = idleCpuPercent(ours->port(), idle);
    std::printf("idle CPU with one open connection over %d s: ours %.3f %%\n", idle, ourIdle);
    ours.reset();
    const double civetIdle = idleCpuPercent(civetPort.port, idle);
    std::printf("idle CPU with one open connection over %d s: civetweb %.3f %%\n", idle, civetIdle);
    mg_stop(civet);
    return 0;
}
