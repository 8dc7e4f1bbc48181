// The programme-guide plug-in against python's sqlite3 on the same guides
// (100, 350 and 1000 channels over 7 days; EPG_BENCH_CHANNELS overrides):
//  - the database build (first Instance) and the process's peak RSS, beside
//    inserting the same rows with one prepared statement in one transaction;
//  - GET /ws/epg2/channels with 8 clients through quilbhost, p50 and p99,
//    beside the same SELECT run directly;
//  - programs/{id}/detail for the first and the last programme, beside an
//    indexed lookup of the EventId.
// Run from the optimised tree: build/bench/epg_guide_bench.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Container.h"
#include "EpgSQLPluginVarnholt.h"
#include "FakeTv.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// VmHWM (peak) or VmRSS (now) of this process, KiB.
long rssKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, length, field) == 0) return std::strtol(line.c_str() + length, nullptr, 10);
    return 0;
}

// One keep-alive HTTP/1.1 client on loopback.
class Client {
public:
    explicit Client(uint16_t port) {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    }
    ~Client() { close(m_socket); }
    // The status of one GET; the body is read and dropped.
    int get(const std::string& target) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (send(m_socket, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size()))
            return -1;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
            if (got <= 0) return -1;
            head.append(buffer, static_cast<size_t>(got));
        }
        const size_t end = head.find("\r\n\r\n") + 4;
        const size_t length = head.find("Content-Length: ");
        size_t left = length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 16, nullptr, 10);
        left -= std::min(left, head.size() - end);
        while (left > 0) {
            char buffer[65536];
            const ssize_t got = recv(m_socket, buffer, std::min(left, sizeof buffer), 0);
            if (got <= 0) return -1;
            left -= static_cast<size_t>(got);
        }
        return std::atoi(head.c_str() + 9);
    }

private:
    int m_socket;
};

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0
                           : samples[std::min(samples.size() - 1, static_cast<size_t>(p * samples.size()))];
}

Json::Value parse(const std::string& text) {
    Json::Value value;
    std::istringstream in(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// The first build in a process of its own: seconds, SQLite's memory in use
// after it and the process's peak RSS (KiB).
void measureBuild(const std::string& guide, double& buildSeconds, long& rssAdded, long& rssPeak) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        if (!tvapp::loadGuide(guide).empty()) _exit(1);
        // Reading the guide file leaves its freed parse tree in the heap's
        // fast bins; the first large allocation after it would merge them
        // all, a cost of this process's past rather than of the build.
        malloc_trim(0);
        const double start = seconds();
        EpgSQLPluginVarnholt::Instance();
        const double took = seconds() - start;
        char line[128];
        const int n = std::snprintf(line, sizeof line, "%f %ld %ld\n", took,
                                    static_cast<long>(sqlite3_memory_used() / 1024), rssKib("VmHWM:"));
        if (write(pipeEnds[1], line, static_cast<size_t>(n)) != n) _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    char line[128] = {};
    const ssize_t got = read(pipeEnds[0], line, sizeof line - 1);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got <= 0 || std::sscanf(line, "%lf %ld %ld", &buildSeconds, &rssAdded, &rssPeak) != 3) std::abort();
}

}  // namespace

int main() {
    // The guide's analogue channels give an error line on every walk of the
    // guide; in here and in the server they would bury the table.
    Container::Logger::setLevel(Container::Logger::NONE);
    setenv("QUILB_LOG_LEVEL", "none", 1);
    std::vector<int> sizes = {100, 350, 1000};
    if (const char* only = std::getenv("EPG_BENCH_CHANNELS")) sizes = {std::atoi(only)};
    std::printf("%-8s %-8s | %-22s | %-22s | %-30s | %-30s\n", "channels", "rows", "build s (python, x)",
                "SQLite/peak RSS MiB (python)", "GET /channels p50/p99 ms (SELECT)",
                "detail first/last ms (lookup)");
    for (const int channels : sizes) {
        quorvex::test::TempDir folder;
        const std::string guide = folder.path() + "/guide.json";
        const quorvex::test::CommandResult made = quorvex::test::runCommand(
            {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/epg_guide.py"), "--out", guide, "--channels",
             std::to_string(channels), "--days", "6", "--utc", "1780000000"});
        if (made.exitCode != 0) return 1;
        const Json::Value floor = parse(
            quorvex::test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("bench/epg_python_floor.py"),
                                       guide, quorvex::test::sourcePath("tests/peers")})
                .output);
        // The best of three builds, each in a fresh process.
        double build = 1e9;
        long rssAdded = 0, rssPeak = 0;
        for (int round = 0; round < 3; ++round) {
            double took = 0;
            measureBuild(guide, took, rssAdded, rssPeak);
            build = std::min(build, took);
        }

        quorvex::test::PeerProcess host;
        if (!host.start({QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv", guide, "--threads", "8"}, 600000))
            return 1;
        {
            Client warm(host.port());
            warm.get("/ws/epg2/channels");  // first build and the change check's forced rebuild
            warm.get("/ws/epg2/channels");
        }
        std::vector<double> latencies;
        std::mutex mutex;
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&] {
                Client client(host.port());
                std::vector<double> mine;
                for (int i = 0; i < 25; ++i) {
                    const double start = seconds();
                    if (client.get("/ws/epg2/channels") != 200) std::abort();
                    mine.push_back(seconds() - start);
                }
                std::lock_guard<std::mutex> lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& client : clients) client.join();
        double detail[2] = {0, 0};
        {
            Client client(host.port());
            const std::string ids[2] = {floor["first_id"].asString(), floor["last_id"].asString()};
            for (int k = 0; k < 2; ++k) {
                std::vector<double> samples;
                for (int i = 0; i < 10; ++i) {
                    const double start = seconds();
                    client.get("/ws/epg2/programs/" + ids[k] + "/detail");
                    samples.push_back(seconds() - start);
                }
                detail[k] = percentile(samples, 0.5);
            }
        }
        host.stop();
        const double pyBuild = floor["build_s"].asDouble();
        std::printf(
            "%-8d %-8d | %7.3f (%6.3f, %5.1fx) | %5.1f/%5.1f (%5.1f/%5.1f)    | %7.1f / %7.1f (%5.2f / "
            "%5.2f) | "
            "%7.2f / %7.2f (%6.3f / %6.3f)\n",
            channels, floor["rows"].asInt(), build, pyBuild, build / pyBuild, rssAdded / 1024.0,
            rssPeak / 1024.0, floor["sqlite_kib"].asDouble() / 1024.0,
            floor["rss_peak_kib"].asDouble() / 1024.0, 1000 * percentile(latencies, 0.5),
            1000 * percentile(latencies, 0.99), 1000 * floor["select_p50_s"].asDouble(),
            1000 * floor["select_p99_s"].asDouble(), 1000 * detail[0], 1000 * detail[1],
            1000 * floor["lookup_first_s"].asDouble(), 1000 * floor["lookup_last_s"].asDouble());
        std::fflush(stdout);
    }
    return 0;
}
