// The programme-guide plug-in against SQLite and python's sqlite3 on the
// same guides (100, 350 and 1000 channels over 7 days; EPG_BENCH_CHANNELS
// overrides):
//  - the database build (first Instance) and the process's peak RSS, beside
//    inserting the same rows with one prepared statement in one transaction;
//  - GET /ws/epg2/channels through quilbhost, one client at a time (p50),
//    beside the same SELECT run bare through SQLite's C interface on the
//    same rows in a process of its own (goal: at most 3x), and the plug-in's
//    handler of the request called in that process without the server, then
//    8 clients (p50 and p99) and 200 clients (answers a second, and 503
//    refusals a second), alone and beside a client that asks the whole
//    programme list every 9 s and never reads; the host runs with its
//    shipped settings in a network namespace of its own, as the TV; the one
//    client is the TV's own, on its loopback, and the 8 and 200 clients and
//    the stalled reader are LAN clients, each from an address of its own in
//    another namespace joined to the TV's by a veth link, as a home
//    network's phones and laptops would be, each under the connects a
//    second the server takes from one address;
//  - programs/{id}/detail for the first and the last programme, beside an
//    indexed lookup of the EventId;
//  - a one-row page of the programme list sorted by name at a random start,
//    as the TV's own client asks it 20 times: the first (which sorts the
//    list) and the median of the others.
// Run as root (it makes the network namespaces) from the optimised tree,
// pinned away from the CI cores:
//   taskset -c 2-14 build/bench/epg_guide_bench
// EPG_BENCH_HOST and EPG_BENCH_PLUGIN run the HTTP parts against another
// quilbhost and epgsqlplugin (an older build, for before-and-after runs).
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "ClientSqlGate.h"
#include "Container.h"
#include "EpgSQLPlugin.h"
#include "EpgSQLPluginVarnholt.h"
#include "FakeTv.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace {

using quorvex::test::NetNamespace;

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

// The pace a LAN client keeps its connects to, as one from a phone or a
// laptop would: under the connects a second the server takes from one
// address (it ships 20 a second, 40 at once after a rest), with a margin
// for the two clocks; and all the clients together under those it takes
// from all addresses (1,000 a second, 2,000 at once). Every answer ends its
// connection, so clients that ask fast would meet those bounds and see
// their connects closed unanswered.
class ConnectPace {
public:
    // One client's pace, within the pace of all (shared, used under its
    // own lock).
    explicit ConnectPace(ConnectPace* all) : m_all(all) {}
    // The pace of all the clients together.
    ConnectPace() : m_rate(kRateInTotal), m_burst(kBurstInTotal), m_tokens(kBurstInTotal) {}
    ConnectPace(const ConnectPace&) = delete;
    ConnectPace& operator=(const ConnectPace&) = delete;

    // Waits until one more connect keeps within the pace, and counts it.
    void take() {
        double now = seconds();
        m_tokens = std::min(m_burst, m_tokens + (now - m_at) * m_rate);
        if (m_tokens < 1) {
            const double wait = (1 - m_tokens) / m_rate;
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            now += wait;
            m_tokens = 1;
        }
        m_at = now;
        m_tokens -= 1;
        if (m_all) {
            std::lock_guard<std::mutex> lock(m_all->m_mutex);
            m_all->take();
        }
    }

private:
    static constexpr double kRate = 16;
    static constexpr double kBurst = 30;
    static constexpr double kRateInTotal = 800;
    static constexpr double kBurstInTotal = 1600;
    ConnectPace* const m_all = nullptr;
    const double m_rate = kRate;
    const double m_burst = kBurst;
    double m_tokens = kBurst;
    double m_at = seconds();
    std::mutex m_mutex;
};

// Where the bench's clients are: the TV (the host) in a network namespace
// of its own, the LAN in another, joined by a veth link. The LAN's clients
// each have an address of their own, so that the server's bounds per
// address (connections, connects a second, untaken bytes) meet each as
// they would meet a phone or a laptop at home.
class BenchNetwork {
public:
    static constexpr const char* kTv = "10.84.0.1";

    // The LAN's clients at once: 200, in a smoke run 8.
    static int lanClients() { return bench::smokeOr(200, 8); }

    // False, with the reason, when this machine refuses the namespaces.
    bool create(std::string* why) {
        if (!m_tv.create(why) || !m_lan.create(why)) return false;
        if (!m_tv.link("zvbg0", std::string(kTv) + "/16", m_lan, "zvbg1", "10.84.255.254/16")) {
            *why = "cannot link the TV's namespace to the LAN's";
            return false;
        }
        for (int i = 0; i <= lanClients(); ++i)
            if (!m_lan.ip({"addr", "add", lanAddress(i) + "/16", "dev", "zvbg1"})) {
                *why = "cannot give the LAN its clients' addresses";
                return false;
            }
        m_paces.clear();
        for (int i = 0; i < lanClients(); ++i) m_paces.emplace_back(&m_allPaces);
        return true;
    }
    const NetNamespace& tv() const { return m_tv; }
    const NetNamespace& lan() const { return m_lan; }
    // The connect pace of the address of LAN client i, the same through
    // every measure; one thread at a time uses it.
    ConnectPace* pace(int i) { return &m_paces[static_cast<size_t>(i)]; }
    // The address of LAN client i (0 to lanClients(); the last is the
    // stalled reader's).
    static std::string lanAddress(int i) {
        return "10.84." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
    }

private:
    NetNamespace m_tv, m_lan;
    ConnectPace m_allPaces;
    std::deque<ConnectPace> m_paces;
};

// An IPv4 address and port to connect to.
sockaddr_in endpoint(const std::string& address, uint16_t port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) std::abort();
    return result;
}

// One HTTP/1.1 client from a source address of its own: the TV's own on
// its loopback, or a LAN client, which keeps to its connect pace. It keeps
// its connection while the server does, and opens another once an answer
// has ended it. Its sockets are made in the network namespace of the thread
// that asks.
class Client {
public:
    // The TV's own client.
    explicit Client(uint16_t port)
        : m_server(endpoint("127.0.0.1", port)),
          m_source(endpoint("127.0.0.1", 0)),
          m_hostField("127.0.0.1") {}
    // LAN client i.
    Client(BenchNetwork& network, uint16_t port, int i)
        : m_server(endpoint(BenchNetwork::kTv, port)),
          m_source(endpoint(BenchNetwork::lanAddress(i), 0)),
          m_hostField(BenchNetwork::kTv),
          m_pace(network.pace(i)) {}
    ~Client() {
        if (m_socket >= 0) close(m_socket);
    }
    // The status of one GET (-1: the connection ended or was refused
    // before an answer); the body is read and dropped.
    int get(const std::string& target) {
        if (m_socket < 0 && !open()) return -1;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + m_hostField + "\r\n\r\n";
        if (send(m_socket, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return drop();
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            const ssize_t got = recv(m_socket, buffer, sizeof buffer, 0);
            if (got <= 0) return drop();
            head.append(buffer, static_cast<size_t>(got));
        }
        const size_t end = head.find("\r\n\r\n") + 4;
        const size_t length = head.find("Content-Length: ");
        size_t left = length == std::string::npos ? 0 : std::strtoul(head.c_str() + length + 16, nullptr, 10);
        left -= std::min(left, head.size() - end);
        while (left > 0) {
            char buffer[65536];
            const ssize_t got = recv(m_socket, buffer, std::min(left, sizeof buffer), 0);
            if (got <= 0) return drop();
            left -= static_cast<size_t>(got);
        }
        if (head.find("Connection: close") < end) drop();
        return std::atoi(head.c_str() + 9);
    }

private:
    bool open() {
        if (m_pace) m_pace->take();
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A server that stops answering ends the run instead of holding it.
        const timeval patience{30, 0};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        setsockopt(m_socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        if (bind(m_socket, reinterpret_cast<const sockaddr*>(&m_source), sizeof m_source) == 0 &&
            connect(m_socket, reinterpret_cast<const sockaddr*>(&m_server), sizeof m_server) == 0)
            return true;
        drop();
        return false;
    }
    int drop() {
        close(m_socket);
        m_socket = -1;
        return -1;
    }

    sockaddr_in m_server;
    sockaddr_in m_source;
    std::string m_hostField;
    ConnectPace* m_pace = nullptr;
    int m_socket = -1;
};

// Says what a client of the measure had instead of a 200.
void reportFailure(const char* measure, int status) {
    if (status < 0)
        std::fprintf(stderr, "%s: a client's connection ended without an answer (refused, reset or closed)\n",
                     measure);
    else
        std::fprintf(stderr, "%s: a client had the answer %d\n", measure, status);
}

void expectOk(const char* measure, int status) {
    if (status == 200) return;
    reportFailure(measure, status);
    std::abort();
}

// The thread runs in the LAN's namespace for the object's life.
class OnTheLan {
public:
    explicit OnTheLan(const BenchNetwork& network) : m_inside(network.lan()) {
        if (!m_inside.ok()) std::abort();
    }

private:
    NetNamespace::Enter m_inside;
};

// A LAN client that never reads: every 9 s it asks the whole open
// programme list again on a new connection, with its receive window kept at
// 4 KiB, and leaves the answer where it is, until it is stopped.
class StalledReader {
public:
    StalledReader(const BenchNetwork& network, uint16_t port)
        : m_thread([this, &network, port] {
              const OnTheLan onTheLan(network);
              const sockaddr_in source = endpoint(BenchNetwork::lanAddress(BenchNetwork::lanClients()), 0);
              const sockaddr_in server = endpoint(BenchNetwork::kTv, port);
              const std::string request = "GET /ws/epg2/programs?items_max=1000000 HTTP/1.1\r\nHost: " +
                                          std::string(BenchNetwork::kTv) + "\r\n\r\n";
              std::unique_lock<std::mutex> lock(m_mutex);
              do {
                  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  const int window = 4096;
                  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
                  if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0 ||
                      connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0 ||
                      send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0)
                      std::abort();
                  m_sockets.push_back(fd);
              } while (!m_stopped.wait_for(lock, std::chrono::seconds(9), [this] { return m_stop; }));
          }) {}
    ~StalledReader() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopped.notify_all();
        m_thread.join();
        for (const int fd : m_sockets) close(fd);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::vector<int> m_sockets;
    std::thread m_thread;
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

// What work() prints, run in a fresh process of its own (fork), so that
// each build is a first one and each peak is its own.
std::string inChild(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) std::abort();
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        const std::string line = work();
        if (write(pipeEnds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
        _exit(0);
    }
    close(pipeEnds[1]);
    std::string line;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (line.empty()) std::abort();
    return line;
}

// The first build: seconds, SQLite's memory in use after it and the
// process's peak RSS (KiB).
void measureBuild(const std::string& guide, double& buildSeconds, long& rssAdded, long& rssPeak) {
    const std::string line = inChild([&] {
        if (!tvapp::loadGuide(guide).empty()) _exit(1);
        // Reading the guide file leaves its freed parse tree in the heap's
        // fast bins; the first large allocation after it would merge them
        // all, a cost of this process's past rather than of the build.
        malloc_trim(0);
        const double start = seconds();
        EpgSQLPluginVarnholt::Instance();
        const double took = seconds() - start;
        char text[128];
        std::snprintf(text, sizeof text, "%f %ld %ld\n", took,
                      static_cast<long>(ClientSqlGate::heapBytes() / 1024), rssKib("VmHWM:"));
        return std::string(text);
    });
    if (std::sscanf(line.c_str(), "%lf %ld %ld", &buildSeconds, &rssAdded, &rssPeak) != 3) std::abort();
}

std::string setting(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The channel-list SELECT that GET /ws/epg2/channels runs, bare: prepared
// and stepped through SQLite's C interface, every column of every row read
// as text. Median seconds of 50 runs.
double bareChannelSelect(sqlite3* db) {
    // One row of each channel through the channel index.
    const std::string rows = kEpgChannelListRows;
    const std::string text =
        "WITH RECURSIVE channel(id) AS (SELECT min(ChannelId) FROM myView WHERE " + rows +
        " UNION ALL SELECT (SELECT min(ChannelId) FROM myView WHERE ChannelId>channel.id AND " + rows +
        ") FROM channel WHERE channel.id IS NOT NULL) SELECT ChannelId, ChannelName, ChannelNumber, "
        "ChannelPath, AntennaType, ScrambledFlag, ServiceType FROM channel CROSS JOIN myView ON "
        "myView.rowid=(SELECT rowid FROM myView WHERE ChannelId=channel.id AND " +
        rows + " LIMIT 1);";
    const char* const sql = text.c_str();
    std::vector<double> samples;
    size_t bytes = 0;
    for (int i = 0; i < bench::smokeOr(50, 2); ++i) {
        const double start = seconds();
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) std::abort();
        while (sqlite3_step(statement) == SQLITE_ROW)
            for (int c = 0; c < sqlite3_column_count(statement); ++c) {
                const unsigned char* text = sqlite3_column_text(statement, c);
                bytes += text ? static_cast<size_t>(sqlite3_column_bytes(statement, c)) : 0;
            }
        sqlite3_finalize(statement);
        samples.push_back(seconds() - start);
    }
    if (bytes == 0) std::abort();
    return percentile(samples, 0.5);
}

// GET /ws/epg2/channels as the server hands it to the plug-in, from the
// TV's own loopback client, its answer dropped as it is written: the
// plug-in's whole request without the web server. Median seconds of 50.
double channelListHandler() {
    class Request : public Container::HttpRequest {
    public:
        std::string getMethod() const override { return "GET"; }
        bool getVariable(const std::string& name, std::string& value) const override {
            if (name == "REMOTE_ADDR" || name == "HTTP_HOST")
                value = "127.0.0.1";
            else if (name == "REMOTE_OWN")
                value = "1";
            else
                return false;
            return true;
        }
        const Container::Uri& getUri() const override { return m_uri; }
        std::istream& getInputStream() override { return m_body; }
        long long getContentLength() const override { return 0; }
        std::string getPathInfo() const override { return "epg2/channels"; }

    private:
        class Uri : public Container::Uri {
        public:
            std::string getFile() const override { return "/ws/epg2/channels"; }
            std::string getQuery() const override { return ""; }
        } m_uri;
        std::istringstream m_body;
    };
    class Response : public Container::HttpResponse, private std::streambuf {
    public:
        Response() : m_out(this) {}
        void setHeader(const std::string&, const std::string&) override {}
        void setStatus(int status) override { m_status = status; }
        std::ostream& getOutputStream() override { return m_out; }
        void commitHeaders() override {}
        int status() const { return m_status; }

    private:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
        int m_status = 0;
        std::ostream m_out;
    };
    std::vector<double> samples;
    for (int i = 0; i < bench::smokeOr(52, 3); ++i) {
        Request request;
        Response response;
        const double start = seconds();
        handleEpgRequest(request, response);
        if (response.status() != 200) std::abort();
        if (i >= 2) samples.push_back(seconds() - start);  // the first ones sync and look at the guide
    }
    return percentile(samples, 0.5);
}

// What many clients had: answers a second, and refusals a second (503:
// the server had no room for the request, or it would have waited longer
// than the server gives it; a client asks again).
struct Rate {
    double answered = 0;
    double refused = 0;
};

// The rate of 200 LAN clients for 10 s, each from an address of its own;
// in a smoke run 8 clients for a second. Every answer must be a 200 or a
// 503; after a 503 a client waits a tenth of a second before it asks
// again, as an application would.
Rate clientsRate(BenchNetwork& network, uint16_t port, const std::string& path) {
    const int count = BenchNetwork::lanClients();
    const double length = bench::smokeOr(10.0, 1.0);
    std::atomic<long> answered{0}, refused{0};
    std::atomic<bool> failed{false};
    const double end = seconds() + length;
    std::vector<std::thread> clients;
    for (int c = 0; c < count; ++c)
        clients.emplace_back([&, c] {
            const OnTheLan onTheLan(network);
            Client client(network, port, c);
            while (seconds() < end && !failed) {
                const int status = client.get(path);
                if (status == 503) {
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                } else if (status != 200) {
                    reportFailure("many clients", status);
                    failed = true;
                } else {
                    ++answered;
                }
            }
        });
    for (std::thread& client : clients) client.join();
    if (failed) std::abort();
    return {answered / length, refused / length};
}

}  // namespace

int main() {
    const std::string refused = NetNamespace::refusal();
    if (!refused.empty()) {
        std::fprintf(stderr, "epg_guide_bench: %s (run it as root)\n", refused.c_str());
        return bench::cannotRun(1, "epg_guide_bench", refused.c_str());
    }
    // The guide's analogue channels give an error line on every walk of the
    // guide; in here and in the server they would bury the table.
    Container::Logger::setLevel(Container::Logger::NONE);
    setenv("QUILB_LOG_LEVEL", "none", 1);
    const std::string hostProgram = setting("EPG_BENCH_HOST", QUILBHOST);
    const std::string plugin = setting("EPG_BENCH_PLUGIN", EPGSQLPLUGIN);
    // A smoke run: a guide of 5 channels over a day, each figure of few samples.
    std::vector<int> sizes = bench::smokeOr<std::vector<int>>({100, 350, 1000}, {5});
    if (const char* only = std::getenv("EPG_BENCH_CHANNELS")) sizes = {std::atoi(only)};
    std::printf("%-8s %-8s | %-22s | %-28s | %-26s | %-16s | %-20s | %-19s | %-19s | %-30s | %s\n",
                "channels", "rows", "build s (python, x)", "SQLite/peak RSS MiB (python)",
                "GET /channels 1 client ms", "handler ms", "8 clients p50/p99 ms", "200 clients req/s",
                "their 503s a second", "detail first/last ms (lookup)", "sorted page ms");
    std::printf("%-8s %-8s | %-22s | %-28s | %-26s | %-16s | %-20s | %-19s | %-19s | %-30s | %s\n", "", "",
                "", "", "p50 (bare SELECT, x)", "p50 (x SELECT)", "", "(1 stalled reader)",
                "(1 stalled reader)", "", "first/p50");
    for (const int channels : sizes) {
        quorvex::test::TempDir folder;
        const std::string guide = folder.path() + "/guide.json";
        const quorvex::test::CommandResult made =
            quorvex::test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/epg_guide.py"),
                                       "--out", guide, "--channels", std::to_string(channels), "--days",
                                       bench::smokeOr<std::string>("6", "1"), "--utc", "1780000000"});
        if (made.exitCode != 0) return 1;
        const Json::Value floor = parse(
            quorvex::test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("bench/epg_python_floor.py"),
                                       guide, quorvex::test::sourcePath("tests/peers")})
                .output);
        // The best of three builds, each in a fresh process.
        double build = 1e9;
        long rssAdded = 0, rssPeak = 0;
        for (int round = 0; round < bench::smokeOr(3, 1); ++round) {
            double took = 0;
            measureBuild(guide, took, rssAdded, rssPeak);
            build = std::min(build, took);
        }
        // The same rows, for the bare SELECT, and the plug-in's handler of
        // the channel list called in the same process.
        double bare = 0, handler = 0;
        if (std::sscanf(inChild([&] {
                            if (!tvapp::loadGuide(guide).empty()) _exit(1);
                            EpgSQLPluginVarnholt::Instance();
                            const double select =
                                bareChannelSelect(EpgSQLPluginVarnholt::epgDBConnection->handle());
                            char text[64];
                            std::snprintf(text, sizeof text, "%.9f %.9f\n", select, channelListHandler());
                            return std::string(text);
                        }).c_str(),
                        "%lf %lf", &bare, &handler) != 2)
            std::abort();

        BenchNetwork network;
        std::string why;
        if (!network.create(&why)) {
            std::fprintf(stderr, "epg_guide_bench: no network for the clients: %s\n", why.c_str());
            return 1;
        }
        quorvex::test::PeerProcess host;
        // The host's shipped settings, on the TV's network as the TV's server.
        if (!host.start({"ip", "netns", "exec", network.tv().name(), hostProgram, "--plugin", plugin, "--tv",
                         guide, "--listen", "0.0.0.0"},
                        600000))
            return 1;
        // The TV's own clients from here on, on its loopback; the LAN's
        // threads move to theirs.
        const NetNamespace::Enter onTheTv(network.tv());
        if (!onTheTv.ok()) return 1;
        {
            Client warm(host.port());
            warm.get("/ws/epg2/channels");  // the first build (and, before, the forced second one)
            warm.get("/ws/epg2/channels");
        }
        std::vector<double> alone;
        {
            Client client(host.port());
            for (int i = 0; i < bench::smokeOr(50, 2); ++i) {
                const double start = seconds();
                expectOk("one client", client.get("/ws/epg2/channels"));
                alone.push_back(seconds() - start);
            }
        }
        std::vector<double> latencies;
        std::mutex mutex;
        std::vector<std::thread> clients;
        for (int c = 0; c < 8; ++c) {
            clients.emplace_back([&, c] {
                const OnTheLan onTheLan(network);
                Client client(network, host.port(), c);
                std::vector<double> mine;
                for (int i = 0; i < bench::smokeOr(25, 2); ++i) {
                    const double start = seconds();
                    expectOk("8 clients", client.get("/ws/epg2/channels"));
                    mine.push_back(seconds() - start);
                }
                std::lock_guard<std::mutex> lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (std::thread& client : clients) client.join();
        const Rate rate = clientsRate(network, host.port(), "/ws/epg2/channels");
        Rate besideStalled;
        {
            const StalledReader stalled(network, host.port());
            besideStalled = clientsRate(network, host.port(), "/ws/epg2/channels");
        }
        double detail[2] = {0, 0};
        {
            Client client(host.port());
            const std::string ids[2] = {floor["first_id"].asString(), floor["last_id"].asString()};
            for (int k = 0; k < 2; ++k) {
                std::vector<double> samples;
                for (int i = 0; i < bench::smokeOr(10, 1); ++i) {
                    const double start = seconds();
                    client.get("/ws/epg2/programs/" + ids[k] + "/detail");
                    samples.push_back(seconds() - start);
                }
                detail[k] = percentile(samples, 0.5);
            }
        }
        double sortedFirst = 0, sortedMedian = 0;
        {
            Client client(host.port());
            std::mt19937 random(7);
            std::uniform_int_distribution<int> start(0, floor["rows"].asInt() / 2);
            std::vector<double> samples;
            for (int i = 0; i < bench::smokeOr(20, 2); ++i) {
                const double begin = seconds();
                expectOk("sorted page",
                         client.get("/ws/epg2/programs?sort=program_name&items_max=1&items_start_index=" +
                                    std::to_string(start(random))));
                const double took = seconds() - begin;
                if (i == 0)
                    sortedFirst = took;
                else
                    samples.push_back(took);
            }
            sortedMedian = percentile(samples, 0.5);
        }
        host.stop();
        const double pyBuild = floor["build_s"].asDouble();
        const double single = percentile(alone, 0.5);
        std::printf(
            "%-8d %-8d | %7.3f (%6.3f, %5.1fx) | %5.1f/%5.1f (%5.1f/%5.1f)    | %7.2f (%6.2f, %5.2fx)     | "
            "%6.2f (%5.2fx)  | %7.1f / %7.1f    | %7.1f (%7.1f)   | %7.1f (%7.1f)   | "
            "%7.2f / %7.2f (%6.3f / %6.3f)    | %7.2f / %5.2f\n",
            channels, floor["rows"].asInt(), build, pyBuild, build / pyBuild, rssAdded / 1024.0,
            rssPeak / 1024.0, floor["sqlite_kib"].asDouble() / 1024.0,
            floor["rss_peak_kib"].asDouble() / 1024.0, 1000 * single, 1000 * bare, single / bare,
            1000 * handler, handler / bare, 1000 * percentile(latencies, 0.5),
            1000 * percentile(latencies, 0.99), rate.answered, besideStalled.answered, rate.refused,
            besideStalled.refused, 1000 * detail[0], 1000 * detail[1],
            1000 * floor["lookup_first_s"].asDouble(), 1000 * floor["lookup_last_s"].asDouble(),
            1000 * sortedFirst, 1000 * sortedMedian);
        std::fflush(stdout);
    }
    return 0;
}
