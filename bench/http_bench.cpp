// The asynchronous HTTP client against curl, both on the same local nginx in
// the same run:
//  1. 1 GiB of a generated file in 8 MiB byte ranges: wall-clock throughput
//     and CPU time per MiB of our client (one connection, two ranges
//     pipelined) against the curl command-line tool fetching the same ranges
//     over one keep-alive connection to /dev/null;
//  2. small objects (1 KiB): requests per second with 3 pipelined
//     connections against libcurl's multi interface with 3 keep-alive
//     connections.
//   scripts/build && build/bench/http_bench
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AsyncHttpSocketClient.h"
#include "BenchSmoke.h"
#include "CurlMulti.h"
#include "DnsManager.h"
#include "PeerProcess.h"
#include "TestPaths.h"

using namespace quorvex::net;

namespace {

// A smoke run: two ranges, 100 small objects, one round of each.
const uint64_t kTotal = bench::smokeOr(1ull << 30, 16ull << 20);
const uint64_t kRange = 8ull << 20;
const int kSmallRequests = bench::smokeOr(20000, 100);
const int kRounds = bench::smokeOr(3, 1);

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double seconds;
    double cpu;
    uint64_t bytes;
};

void print(const char* name, const Result& r) {
    const double mib = r.bytes / 1048576.0;
    std::printf("%-28s %8.1f MiB/s  %7.3f ms CPU per MiB  (%.2f s, %.2f s CPU)\n", name, mib / r.seconds,
                r.cpu * 1000 / mib, r.seconds, r.cpu);
}

// Fetches `count` requests of the paths spread over the connections, at
// most `depth` pipelined per connection, reading every body into a scratch
// buffer. Returns the body bytes read, 0 on any failure.
uint64_t fetch(uint16_t port, const std::vector<std::string>& ranges, const std::string& path, int count,
               int connections, int depth) {
    std::shared_ptr<IAsyncHttpClient> client;
    AsyncHttpSocketClient::create(client, nullptr, nullptr, nullptr, nullptr);
    if (client->init() != 0) return 0;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> open(connections);
    std::vector<int> inFlight(connections, 0);
    for (auto& c : open) {
        const int opened = client->openConnection("127.0.0.1", port, 0, nullptr, c);
        if (opened != 0 && opened != -11) return 0;
    }
    const AseUrl url("http://127.0.0.1:" + std::to_string(port) + path);
    std::vector<uint8_t> buffer(1 << 20);
    int issued = 0, done = 0;
    uint64_t bytes = 0;
    std::vector<std::shared_ptr<IAsyncHttpConnection>> ready;
    while (done < count) {
        for (int i = 0; i < connections; ++i) {
            const int state = open[i]->getState();
            if (state != CONNECTION_IDLE && state != CONNECTION_ACTIVE) continue;
            while (inFlight[i] < depth && issued < count) {
                HttpHeaderMap headers;
                if (!ranges.empty()) headers["Range"] = ranges[issued];
                std::shared_ptr<IAsyncHttpRequest> request;
                if (open[i]->sendGetRequest(url, headers, nullptr, request) != 0) return 0;
                ++inFlight[i];
                ++issued;
            }
        }
        client->wait(ready, MicroTime::INFINITE);
        for (const auto& connection : ready) {
            connection->takeEvent();
            const int state = connection->getState();
            if (state == CONNECTION_FAILED || state == CONNECTION_CLOSED) return 0;
            for (;;) {
                std::shared_ptr<IAsyncHttpRequest> response = connection->takeResponse();
                if (!response) break;
                uint32_t length = static_cast<uint32_t>(buffer.size());
                int result;
                while ((result = response->readResponseBody(buffer.data(), length)) == 0 && length > 0) {
                    bytes += length;
                    length = static_cast<uint32_t>(buffer.size());
                }
                bytes += length;
                if (result < 0) return 0;
                if (result == 0) break;
                ++done;
                for (int i = 0; i < connections; ++i) {
                    if (open[i] == connection) --inFlight[i];
                }
            }
        }
    }
    for (auto& c : open) client->closeConnection(c);
    client->deinit();
    return bytes;
}

// The curl tool fetching every range over one keep-alive connection.
Result curlTool(uint16_t port, const std::vector<std::string>& ranges) {
    std::vector<std::string> args{"curl", "-s", "--fail"};
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/media.bin";
    for (size_t i = 0; i < ranges.size(); ++i) {
        if (i) args.push_back("--next");
        args.insert(args.end(), {"-o", "/dev/null", "-r", ranges[i].substr(6), url});
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double elapsed = seconds(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "curl failed\n");
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return Result{elapsed, cpu, kTotal};
}

}  // namespace

int main() {
    quorvex::test::PeerProcess nginx;
    if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                           {"--size", std::to_string(kTotal)}, 120000)) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }
    DnsManager::init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> ranges;
    for (uint64_t offset = 0; offset < kTotal; offset += kRange) {
        ranges.push_back("bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kRange - 1));
    }
    std::printf("%llu MiB in 8 MiB ranges from nginx on 127.0.0.1:%u\n", (unsigned long long)(kTotal >> 20),
                nginx.port());
    // One warm-up pass puts the file in the page cache for both.
    fetch(nginx.port(), ranges, "/media.bin", static_cast<int>(ranges.size()), 1, 2);

    for (int round = 0; round < kRounds; ++round) {
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const auto start = std::chrono::steady_clock::now();
        const uint64_t bytes =
            fetch(nginx.port(), ranges, "/media.bin", static_cast<int>(ranges.size()), 1, 2);
        const Result ours{seconds(start), cpuSeconds(RUSAGE_SELF) - cpuBefore, bytes};
        if (bytes != kTotal) std::fprintf(stderr, "our client read %llu bytes\n", (unsigned long long)bytes);
        const Result curl = curlTool(nginx.port(), ranges);
        print("AsyncHttpSocketClient", ours);
        print("curl -o /dev/null", curl);
        std::printf("throughput ratio ours/curl: %.2f\n\n",
                    (ours.bytes / ours.seconds) / (curl.bytes / curl.seconds));
    }

    std::printf("small objects (1 KiB), 3 connections\n");
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t bytes = fetch(nginx.port(), {}, "/small.bin", kSmallRequests, 3, 10);
        const double ours = kSmallRequests / seconds(start);
        if (bytes != uint64_t(kSmallRequests) * 1024)
            std::fprintf(stderr, "our client read %llu bytes\n", (unsigned long long)bytes);
        const double multi = runCurlMulti("http://127.0.0.1:" + std::to_string(nginx.port()) + "/small.bin",
                                          0, kSmallRequests, 30, 3)
                                 .perSecond;
        std::printf("pipelined depth 10: %8.0f req/s   curl multi keep-alive: %8.0f req/s   ratio %.2f\n",
                    ours, multi, ours / multi);
    }
    curl_global_cleanup();
    DnsManager::shutdown();
    return 0;
}
