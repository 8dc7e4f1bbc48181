// What an answer costs the event-loop server of the LAN ports: clients at
// once each ask an answer of a few MiB, whose body the handler writes in
// steps as a plug-in's stream does, with no length announced. The answer
// goes out either as the head and the body apart, or, as the web-server host
// built it before, as one text with the body copied behind the head. Each
// way runs in a process of its own: its peak resident size above the start,
// per answer's bytes, and the bytes a second the clients took.
// Then what a newcomer costs when every place is taken (the shipped 256, by
// connections whose heads have begun and stopped), each making room by the
// admission policy's choice, beside the same newcomers at an empty table.
//
//   request_server_bench [--clients N] [--mib M] [--newcomers K]
//                        (default 8 clients, 16 MiB, 200 newcomers)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "RequestServer.h"

using quorvex::net::RequestServer;

namespace {

// VmHWM of this process, KiB.
long peakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A client of the port on 127.0.0.1 that has sent its request; -1 when it
// could not.
int ask(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// Sets the peak back to the resident size of now.
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double peakMib = 0;
    double mibPerSecond = 0;
    size_t taken = 0;
};

// In this process: the clients' answers, the body given apart or not.
Figures run(bool apart, int clients, size_t bytes) {
    RequestServer server;
    RequestServer::Settings settings;
    settings.workers = static_cast<size_t>(clients);
    settings.connectionsPerLoopbackSource = static_cast<size_t>(clients);
    settings.queueLimit = static_cast<size_t>(clients);
    server.start("127.0.0.1:0", settings, [&](RequestServer::Exchange& exchange) {
        std::string body;
        const std::string step(65536, 'p');
        while (body.size() < bytes) body.append(step, 0, std::min(step.size(), bytes - body.size()));
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        if (apart) {
            exchange.respond(std::move(head), std::move(body));
            return;
        }
        head.reserve(head.size() + body.size());
        head += body;
        exchange.respond(std::move(head));
    });
    resetPeak();
    const long startKib = peakKib();
    std::vector<size_t> taken(static_cast<size_t>(clients));
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            const int fd = ask(server.port(), "GET /list HTTP/1.1\r\n\r\n");
            if (fd < 0) return;
            char buffer[65536];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) taken[static_cast<size_t>(i)] += n;
            ::close(fd);
        });
    for (std::thread& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    Figures figures;
    figures.peakMib = static_cast<double>(peakKib() - startKib) / 1024;
    for (const size_t each : taken) figures.taken += each;
    figures.mibPerSecond = static_cast<double>(figures.taken) / (1 << 20) / seconds;
    server.stop();
    return figures;
}

// Newcomers one after the other, each answered whole: the mean µs each
// took, from its connect to its answer's end; 0 when one was not answered.
double newcomersUs(int port, int newcomers) {
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < newcomers; ++i) {
        const int fd = ask(port, "GET /p HTTP/1.1\r\n\r\n");
        if (fd < 0) return 0;
        std::string answer;
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
        ::close(fd);
        if (answer.compare(0, 12, "HTTP/1.1 200") != 0) return 0;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - began).count() /
           newcomers;
}

// The newcomers at an empty table and at a full one (the shipped settings;
// this process's connections, all of one source, may hold every place and
// more, so that its newcomers make room rather than meet their count).
bool fullTable(int newcomers) {
    RequestServer::Settings settings;
    settings.connectionsPerLoopbackSource = 2 * settings.maxConnections;
    double emptyUs = 0, fullUs = 0;
    for (const bool full : {false, true}) {
        RequestServer server;
        server.start("127.0.0.1:0", settings, [](RequestServer::Exchange& exchange) {
            exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        });
        std::vector<int> held;
        for (size_t i = 0; full && i < settings.maxConnections; ++i)
            held.push_back(ask(server.port(), "GET /s"));
        // Read by the loop before the first newcomer: a head begun.
        if (full) ::usleep(200000);
        (full ? fullUs : emptyUs) = newcomersUs(server.port(), newcomers);
        for (const int fd : held)
            if (fd >= 0) ::close(fd);
        server.stop();
    }
    std::printf(
        "\n%d newcomers one after the other, each answered: %.0f us each at an empty table, %.0f us at a "
        "full one of %zu places (each making room)\n",
        newcomers, emptyUs, fullUs, settings.maxConnections);
    return emptyUs > 0 && fullUs > 0;
}

}  // namespace

int main(int argc, char** argv) {
    int clients = bench::smokeOr(8, 2);
    size_t mib = bench::smokeOr<size_t>(16, 1);
    int newcomers = bench::smokeOr(200, 10);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--clients") == 0) clients = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = static_cast<size_t>(std::max(1, std::atoi(argv[i + 1])));
        if (std::strcmp(argv[i], "--newcomers") == 0) newcomers = std::max(1, std::atoi(argv[i + 1]));
    }
    const size_t bytes = mib << 20;
    std::printf("%d clients at once, answers of %zu MiB\n", clients, mib);
    std::printf("%-26s %14s %18s %10s\n", "answer", "peak RSS MiB", "per answer's MiB", "MiB/s");
    bool complete = true;
    for (const bool apart : {true, false}) {
        // Each way in a process of its own, its peak its own.
        int pipe[2];
        if (::pipe(pipe) != 0) return 1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            const Figures figures = run(apart, clients, bytes);
            const ssize_t wrote = ::write(pipe[1], &figures, sizeof figures);
            ::_exit(wrote == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
        }
        ::close(pipe[1]);
        Figures figures;
        const bool read = ::read(pipe[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::close(pipe[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::printf("%s: the run failed\n", apart ? "head and body apart" : "one text");
            return 1;
        }
        const double answered = static_cast<double>(clients) * static_cast<double>(mib);
        complete = complete && figures.taken >= static_cast<size_t>(clients) * bytes;
        std::printf("%-26s %14.1f %18.2f %10.0f\n", apart ? "head and body apart" : "one text (body copied)",
                    figures.peakMib, figures.peakMib / answered, figures.mibPerSecond);
    }
    if (!complete) std::printf("some answers did not come whole\n");
    const bool roomMade = fullTable(newcomers);
    if (!roomMade) std::printf("a newcomer was not answered\n");
    return complete && roomMade ? 0 : 1;
}
