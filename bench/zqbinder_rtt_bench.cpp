// Round trips of 100 B, 10 KiB and 1 MiB through the IPC broker (a call
// whose reply carries the request's bytes back, between two processes on
// the library; 1 MiB travels through shared-memory regions), against a raw
// UNIX-socket round trip of the same bytes between two processes, in the
// same run. Aims: at most 3x the raw time, 2x at 1 MiB.
//
// Needs the broker's fixed address to itself: it runs itself in a network
// namespace of its own (root), through tests/support/with-private-namespaces.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "PCBinder.h"
#include "PCParcel.h"
#include "PCProcessState.h"
#include "PCServiceManager.h"
#include "PeerProcess.h"
#include "QZRMain.h"
#include "TestPaths.h"

using namespace QZR0400;

namespace {

class Echo : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        if (code != 1) return UNKNOWN_TRANSACTION;
        return reply->Write(data->Data(), static_cast<int>(data->DataSize()));
    }
};

bool StartIpc() {
    g_single = false;
    PCProcessState* process = PCProcessState::Create();
    if (!process || process->driverFd < 0) return false;
    process->StartThreadPool();
    return true;
}

int Serve() {
    static Echo echo;
    if (!StartIpc() || PCServiceManager::DefaultServiceManager()->AddService(
                           "bench.echo", PCBinder_SP<PCBinder>(&echo)) != 0) {
        std::printf("failed\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    return 0;
}

bool ReadAll(int fd, char* at, size_t size) {
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got <= 0) return false;
        at += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const char* at, size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, at, size);
        if (put <= 0) return false;
        at += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

// A child that echoes every size bytes it reads, on a socket pair.
struct RawEcho {
    explicit RawEcho(size_t size) : size(size) {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
        child = fork();
        if (child == 0) {
            close(pair[0]);
            std::vector<char> buffer(size);
            while (ReadAll(pair[1], buffer.data(), size) && WriteAll(pair[1], buffer.data(), size)) {
            }
            _exit(0);
        }
        close(pair[1]);
    }
    ~RawEcho() {
        close(pair[0]);
        if (child > 0) waitpid(child, nullptr, 0);
    }
    bool RoundTrip(const char* out, char* in) {
        return WriteAll(pair[0], out, size) && ReadAll(pair[0], in, size);
    }

    size_t size;
    int pair[2] = {-1, -1};
    pid_t child = -1;
};

struct Measured {
    double brokerNs = -1, rawNs = -1;
};

// Both round trips in turn, round by round, so that both see the same
// load of the machine; the best round of each counts.
Measured Measure(PCBinder* echo, size_t size, long runs, int rounds) {
    Measured best;
    RawEcho raw(size);
    const std::string payload(size, 'b');
    std::vector<char> in(size);
    bool ok = raw.child > 0;
    for (int round = 0; round < rounds && ok; ++round) {
        const double broker = bestNsPerRun(
            runs,
            [&] {
                PCParcel data, reply;
                data.Write(payload.data(), static_cast<int>(size));
                ok = ok && echo->Transact(1, &data, &reply) == 0 && reply.DataSize() == size;
            },
            1);
        const double direct = bestNsPerRun(
            runs, [&] { ok = ok && raw.RoundTrip(payload.data(), in.data()); }, 1);
        if (best.brokerNs < 0 || broker < best.brokerNs) best.brokerNs = broker;
        if (best.rawNs < 0 || direct < best.rawNs) best.rawNs = direct;
    }
    if (!ok) best.brokerNs = best.rawNs = -1;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    gArgc = argc;
    gArgv = argv;
    if (argc > 1 && std::strcmp(argv[1], "serve") == 0) return Serve();
    if (!std::getenv("ZV_PRIVATE_NAMESPACES")) {
        if (argc > 1 && std::strcmp(argv[1], "--in-namespace") == 0) {
            std::fprintf(stderr, "zqbinder_rtt_bench: needs a network namespace of its own (root)\n");
            return bench::cannotRun(1, "zqbinder_rtt_bench", "needs root (a network namespace)");
        }
        const std::string wrapper = quorvex::test::sourcePath("tests/support/with-private-namespaces");
        execl(wrapper.c_str(), wrapper.c_str(), "--", argv[0], "--in-namespace", static_cast<char*>(nullptr));
        std::perror("zqbinder_rtt_bench: with-private-namespaces");
        return 1;
    }
    quorvex::test::PeerProcess broker, server;
    if (!broker.launch({quorvex::test::programPath("zqbinderd")}) || broker.readLine(10000) != "ready") {
        std::fprintf(stderr, "zqbinder_rtt_bench: no broker\n");
        return 1;
    }
    if (!server.launch({argv[0], "serve"}) || server.readLine(10000) != "ready" || !StartIpc()) {
        std::fprintf(stderr, "zqbinder_rtt_bench: no server\n");
        return 1;
    }
    PCBinder_SP<PCBinder> echo = PCServiceManager::DefaultServiceManager()->GetService("bench.echo");
    if (!echo.ptr) {
        std::fprintf(stderr, "zqbinder_rtt_bench: no service\n");
        return 1;
    }
    std::printf("%-10s %14s %14s %8s %6s\n", "bytes", "broker us/rt", "raw us/rt", "ratio", "aim");
    bool met = true, failed = false;
    // A smoke run measures one round of each size.
    const int rounds = bench::smokeOr(20, 1);
    const struct {
        size_t size;
        long runs;
        double aim;
    } cases[] = {{100, 1000, 3}, {10240, 1000, 3}, {1 << 20, 20, 2}};
    for (const auto& one : cases) {
        Measure(echo.ptr, one.size, one.runs / 5, 1);  // warm up
        const Measured took = Measure(echo.ptr, one.size, one.runs, rounds);
        if (took.brokerNs < 0 || took.rawNs <= 0) {
            std::printf("%-10zu round trip failed\n", one.size);
            failed = true;
            continue;
        }
        const double ratio = took.brokerNs / took.rawNs;
        met = met && ratio <= one.aim;
        std::printf("%-10zu %14.2f %14.2f %8.2f %5.0fx\n", one.size, took.brokerNs / 1000, took.rawNs / 1000,
                    ratio, one.aim);
    }
    met = met && !failed;
    std::printf("%s\n", met ? "aims met" : "aims missed");
    return failed ? 2 : bench::aimsStatus(met, 2);
}
