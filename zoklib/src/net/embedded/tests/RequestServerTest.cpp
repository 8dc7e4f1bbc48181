// The event-loop server with real loopback clients: what it hands to its
// handler, what it refuses by itself, and the limits that keep one client
// from holding it.
#include "RequestServer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HeapUse.h"
#include "HostileClients.h"
#include "LogRecorder.h"
#include "LoopbackClient.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "WaitFor.h"

namespace quorvex {
namespace net {
namespace {

using quorvex::test::readAll;
using quorvex::test::sendAll;

std::string roundTrip(int port, const std::string& request, uint32_t source = INADDR_LOOPBACK) {
    const int fd = quorvex::test::connectLoopback(port, source);
    sendAll(fd, request);
    const std::string reply = readAll(fd);
    ::close(fd);
    return reply;
}

// The server closed the connection without a byte within the time.
bool closedSilently(int fd, int withinMs) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, withinMs) != 1) return false;
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
}

// Reads what comes, at most chunk bytes every pauseMs, until the server
// closes: a client on a slow but steady link.
size_t readSteadily(int fd, size_t chunk, int pauseMs) {
    std::vector<char> buffer(chunk);
    size_t total = 0;
    for (;;) {
        size_t taken = 0;
        while (taken < chunk) {
            const ssize_t n = ::recv(fd, buffer.data() + taken, chunk - taken, 0);
            if (n <= 0) return total + taken;
            taken += static_cast<size_t>(n);
        }
        total += taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// What comes until the server ends the stream; with "(reset)" after it when
// the connection was reset instead.
std::string readToTheEnd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return text;
        if (n < 0) return text + "(reset)";
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Until the first bytes of the answer have come: the server is writing it.
void awaitAnswer(int fd) {
    pollfd begun{fd, POLLIN, 0};
    ASSERT_EQ(1, ::poll(&begun, 1, 20000));
}

// The server reset the connection within the time (poll tells an error or
// a hang-up whatever was asked).
bool resetWithin(int fd, int withinMs) {
    pollfd watched{fd, 0, 0};
    return ::poll(&watched, 1, withinMs) == 1 && (watched.revents & (POLLERR | POLLHUP));
}

// Reply bytes the system still holds for connections of the port that no
// process has any more (closed with their queue still full).
size_t orphanedBytes(int port) {
    FILE* const table = std::fopen("/proc/net/tcp", "re");
    if (!table) return 0;
    size_t bytes = 0;
    char line[512];
    if (!std::fgets(line, sizeof line, table)) line[0] = 0;
    while (std::fgets(line, sizeof line, table)) {
        unsigned int localPort = 0;
        unsigned long queued = 0, inode = 0;
        if (std::sscanf(line, " %*u: %*8X:%4X %*8X:%*4X %*2X %lX:%*X %*X:%*X %*X %*u %*u %lu", &localPort,
                        &queued, &inode) == 3 &&
            static_cast<int>(localPort) == port && inode == 0)
            bytes += queued;
    }
    std::fclose(table);
    return bytes;
}

// The processor time the calling thread has taken, in µs.
uint64_t threadCpuUs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// Takes us of the calling thread's processor time.
void burnProcessor(uint64_t us) {
    const uint64_t until = threadCpuUs() + us;
    volatile uint64_t spin = 0;
    while (threadCpuUs() < until) ++spin;
}

// Moves every thread of this process to the cores, as moving a process
// does; false when the system refused it for one.
bool moveProcess(const cpu_set_t& cores) {
    DIR* const tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    bool moved = true;
    while (const dirent* task = ::readdir(tasks))
        // (A thread may have ended since it was listed.)
        if (task->d_name[0] != '.' &&
            ::sched_setaffinity(std::atoi(task->d_name), sizeof cores, &cores) != 0 && errno != ESRCH)
            moved = false;
    ::closedir(tasks);
    return moved;
}

// Holds handlers until opened (at most 10 s), or lets them through one at
// a time, counting those it has held.
class Gate {
public:
    void hold() {
        ++m_held;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_open || m_passes > 0; });
        if (!m_open && m_passes > 0) --m_passes;
    }
    void letOneThrough() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_passes;
        }
        m_changed.notify_one();
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int held() const { return m_held; }
    // Closed again, as new.
    void reset() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
        m_passes = 0;
        m_held = 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_passes = 0;
    std::atomic<int> m_held{0};
};

class RequestServerTest : public ::testing::Test {
protected:
    // The server running for as long as the test holds it: when it goes,
    // the gates let go of held handlers, the server stops (its workers'
    // handlers have returned) and the gates close again. Held from the
    // start on, it goes before any local its handler captured, however the
    // test ends.
    class Running {
    public:
        explicit Running(RequestServerTest& test) : m_test(test) {}
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;
        ~Running() {
            for (Gate* gate : {&m_test.gate, &m_test.secondGate, &m_test.thirdGate}) gate->open();
            m_test.server.stop();
            for (Gate* gate : {&m_test.gate, &m_test.secondGate, &m_test.thirdGate}) gate->reset();
        }

    private:
        RequestServerTest& m_test;
    };

    [[nodiscard]] Running start(RequestServer::Handler handler = nullptr) {
        if (!handler)
            handler = [](RequestServer::Exchange& exchange) {
                exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " +
                                 std::to_string(exchange.path().size()) + "\r\n\r\n" + exchange.path());
            };
        EXPECT_TRUE(server.start(listening, settings, std::move(handler)));
        port = server.port();
        return Running(*this);
    }

    std::string listening = "127.0.0.1:0";
    RequestServer::Settings settings;
    Gate gate;
    Gate secondGate;
    Gate thirdGate;
    RequestServer server;
    int port = 0;
};

TEST_F(RequestServerTest, HandsTheHandlerTheWholeRequest) {
    settings.maxBodyBytes = 10;
    std::mutex mutex;
    std::vector<std::string> seen;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(exchange.method() + " " + exchange.path() + " " +
                       (exchange.query() ? *exchange.query() : "<none>") + " " + exchange.header("x-a") +
                       " [" + exchange.body() + "]" + (exchange.truncated() ? " cut" : "") + " " +
                       std::to_string(exchange.remoteIp() == 0x7F000005) +
                       std::to_string(exchange.localPort() == port));
        exchange.respond("HTTP/1.1 204 No Content\r\n\r\n");
    });
    EXPECT_EQ(
        "HTTP/1.1 204 No Content\r\n\r\n",
        roundTrip(port, "POST /a%20b%2Fc+d%zz%00?x=%20 HTTP/1.1\r\nX-A: 1\r\nContent-Length: 3\r\n\r\nabc",
                  0x7F000005));
    // A body the client ends early is handed over as it came.
    const int fd = quorvex::test::connectLoopback(port, 0x7F000005);
    sendAll(fd, "POST /short HTTP/1.1\r\nX-A: 2\r\nContent-Length: 9\r\n\r\nab");
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ("HTTP/1.1 204 No Content\r\n\r\n", readAll(fd));
    ::close(fd);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"POST /a b/c+d%zz%00 x=%20 1 [abc] 11",
                                              "POST /short <none> 2 [ab] cut 11"}));
}

// What the server answers by itself, never reaching the handler.
TEST_F(RequestServerTest, RefusesWhatItCannotFrame) {
    settings.maxBodyBytes = 100;
    settings.maxHeadBytes = 200;
    std::atomic<int> handled{0};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        ++handled;
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    const struct {
        std::string request;
        int status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 4294967397\r\n\r\n", 413},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 411},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 1\r\n\r\na", 400},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: br\r\n\r\n", 501},
        {"GET / HTTP/1.1\r\nX: " + std::string(200, 'x') + "\r\n\r\n", 431},
        {"GET / SPDY/3\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(RequestServer::statusReply(c.status), roundTrip(port, c.request));
    }
    EXPECT_EQ(0, handled.load());
}

// A loop that runs late (here one of its log writes takes longer than the
// head time) takes what came meanwhile before it judges a deadline: a head
// that was in on time is answered, while a client that sent nothing is
// timed out as ever, and so is one whose body is still missing.
TEST_F(RequestServerTest, ALateLoopReadsWhatCameInTimeBeforeTimingAnyoneOut) {
    settings.headTimeoutMs = 300;
    settings.requestTimeoutMs = 300;
    const Running running = start();
    const int onTime = test::connectLoopback(port);
    const int silent = test::connectLoopback(port);
    const int shortBody = test::connectLoopback(port);
    test::ScopedHoldingSink slowLog("Requests refused");
    // Accepted after the others: when its refusal holds the loop, their
    // deadlines are set.
    const int refused = test::connectLoopback(port);
    sendAll(refused, "GET / SPDY/3\r\n\r\n");
    ASSERT_TRUE(slowLog.waitHeld());
    const auto held = std::chrono::steady_clock::now();
    sendAll(onTime, "GET /late HTTP/1.1\r\n\r\n");
    sendAll(shortBody, "POST /cut HTTP/1.1\r\nContent-Length: 5\r\n\r\nab");
    // Past every deadline, each set before the loop was held.
    std::this_thread::sleep_until(held + std::chrono::milliseconds(settings.headTimeoutMs + 200));
    slowLog.release();
    EXPECT_EQ(RequestServer::statusReply(400), readAll(refused));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/late", readAll(onTime));
    EXPECT_EQ(RequestServer::statusReply(408), readAll(silent));
    EXPECT_EQ(RequestServer::statusReply(408), readAll(shortBody));
    for (const int fd : {onTime, silent, shortBody, refused}) ::close(fd);
}

TEST_F(RequestServerTest, ContinueOnlyWhenABodyIsAwaited) {
    const Running running = start();
    const int fd = quorvex::test::connectLoopback(port, INADDR_LOOPBACK);
    sendAll(fd, "POST /m HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
    char interim[26] = {};
    ASSERT_EQ(25, ::recv(fd, interim, 25, MSG_WAITALL));
    EXPECT_STREQ("HTTP/1.1 100 Continue\r\n\r\n", interim);
    sendAll(fd, "abc");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/m", readAll(fd));
    ::close(fd);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/g",
              roundTrip(port, "GET /g HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"));
}

// A full table makes room for a new client by closing the connection that
// has been quiet longest while its head comes; one a handler has is never
// closed under it, and with only such connections a new one is answered 503.
// A connection accepted a moment ago that has yet to send a byte keeps its
// place: a client whose request is on the way is not taken for a quiet one
// (a reader cut off and back at once took the place of a newcomer whose
// request was a moment late).
TEST_F(RequestServerTest, AFullTableGivesUpItsQuietestConnection) {
    settings.maxConnections = 2;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/block") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    // Taken in the order they connect: the table is full for the third. The
    // quiet one has begun its head (a connection that has sent nothing keeps
    // its place a moment: its request may be on the way).
    const int quiet = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(quiet, "G");
    const int slow = quorvex::test::connectLoopback(port, 0x7F000003);
    sendAll(slow, "GET /slow HTTP/1.1\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p",
              roundTrip(port, "GET /p HTTP/1.1\r\n\r\n", 0x7F000004));
    EXPECT_TRUE(closedSilently(quiet, 5000));
    pollfd open{slow, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&open, 1, 0)) << "the slow head is still read";
    ::close(quiet);
    ::close(slow);

    // Two fresh connections that have sent nothing: the newcomer is refused.
    const int fresh = quorvex::test::connectLoopback(port, 0x7F000002);
    const int other = quorvex::test::connectLoopback(port, 0x7F000003);
    EXPECT_EQ(RequestServer::busyReply(), roundTrip(port, "GET /p HTTP/1.1\r\n\r\n", 0x7F000004));
    sendAll(fresh, "GET /fresh HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/fresh", readAll(fresh));
    ::shutdown(other, SHUT_WR);
    EXPECT_TRUE(closedSilently(other, 5000));
    ::close(fresh);
    ::close(other);

    // Both places held by a handler: the next client finds none.
    const int first = quorvex::test::connectLoopback(port, 0x7F000005);
    const int second = quorvex::test::connectLoopback(port, 0x7F000006);
    sendAll(first, "GET /block HTTP/1.1\r\n\r\n");
    sendAll(second, "GET /block HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 2; }, 10000));
    const int third = quorvex::test::connectLoopback(port, 0x7F000007);
    EXPECT_EQ(RequestServer::busyReply(), readAll(third));
    ::close(third);
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/block", readAll(first));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/block", readAll(second));
    ::close(first);
    ::close(second);
}

// With no descriptor left in the process, a newcomer takes the place of the
// connection quiet longest, as it does in a full table.
TEST_F(RequestServerTest, WithNoDescriptorLeftANewcomerTakesAPlace) {
    const Running running = start();
    const int quiet = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(quiet, "G");
    const int slow = quorvex::test::connectLoopback(port, 0x7F000003);
    sendAll(slow, "GET /slow HTTP/1.1\r\n");
    // Taken in the order they connect: the server holds both once it has
    // answered this.
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p",
              roundTrip(port, "GET /p HTTP/1.1\r\n\r\n", 0x7F000004));
    const int newcomer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7F000005);
    ASSERT_EQ(0, ::bind(newcomer, reinterpret_cast<sockaddr*>(&local), sizeof local));
    const timeval limit{20, 0};
    ::setsockopt(newcomer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Every descriptor the process may have is taken, until the test ends.
    struct Exhausted {
        Exhausted() {
            ::getrlimit(RLIMIT_NOFILE, &saved);
            rlimit lowered = saved;
            lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
            ::setrlimit(RLIMIT_NOFILE, &lowered);
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
        }
        ~Exhausted() {
            for (const int fd : taken) ::close(fd);
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        rlimit saved{};
        std::vector<int> taken;
    };
    {
        Exhausted exhausted;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, ::connect(newcomer, reinterpret_cast<sockaddr*>(&address), sizeof address));
        sendAll(newcomer, "GET /new HTTP/1.1\r\n\r\n");
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/new", readAll(newcomer));
        EXPECT_TRUE(closedSilently(quiet, 5000));
    }
    pollfd open{slow, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&open, 1, 0)) << "the slow head is still read";
    for (const int fd : {quiet, slow, newcomer}) ::close(fd);
}

// With every worker busy and the queue full, a request is told to come back
// at once; a handler may keep a connection for itself.
TEST_F(RequestServerTest, BusyWorkersAndTakenConnections) {
    settings.workers = 1;
    settings.queueLimit = 1;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/block") {
            gate.hold();
            exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        } else if (exchange.path() == "/take") {
            const int fd = exchange.detach();
            EXPECT_EQ(-1, exchange.detach());
            const std::string text = "mine\n";
            ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            ::close(fd);
        }
        // Anything else gets no reply: the server closes.
    });
    EXPECT_EQ("mine\n", roundTrip(port, "GET /take HTTP/1.1\r\n\r\n"));
    EXPECT_EQ("", roundTrip(port, "GET /nothing HTTP/1.1\r\n\r\n"));
    const int first = quorvex::test::connectLoopback(port, INADDR_LOOPBACK);
    sendAll(first, "GET /block HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int queued = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(queued, "GET /block HTTP/1.1\r\n\r\n");
    // The queued request is in; the next one finds no room.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RequestServer::busyReply(), roundTrip(port, "GET /x HTTP/1.1\r\n\r\n", 0x7F000003));
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", readAll(first));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", readAll(queued));
    ::close(first);
    ::close(queued);
}

// What the server holds for its clients in all: past it, a reply nobody
// takes gives way to a new one; until it has fallen behind the least pace
// the new one is told to come back instead. (The shipped least pace: the
// client that takes the new reply may stop for a while on a busy machine,
// growing its buffer, and keep it.)
TEST_F(RequestServerTest, UntakenRepliesAreBoundedInAll) {
    settings.outputBytesInTotal = 20 << 20;
    // Far more than the socket buffers on the way take.
    const std::string reply(16 << 20, 'r');
    const Running running = start([&](RequestServer::Exchange& exchange) { exchange.respond(reply); });
    const int stalled = quorvex::test::connectLoopback(port, 0x7F000002, 4096);
    sendAll(stalled, "GET /1 HTTP/1.1\r\n\r\n");
    awaitAnswer(stalled);
    std::string got;
    EXPECT_TRUE(test::waitFor(
        [&] {
            got = roundTrip(port, "GET /2 HTTP/1.1\r\n\r\n", 0x7F000003);
            return got != RequestServer::busyReply();
        },
        20000));
    EXPECT_EQ(reply.size(), got.size());
    EXPECT_LT(readAll(stalled).size(), reply.size());
    ::close(stalled);
}

// A reply's deadline is on its progress: a client that takes it slowly but
// steadily gets all of it, long past the interval; one that stops taking it
// is cut off.
TEST_F(RequestServerTest, AReplyGoesOutWholeAtTheLeastPace) {
    settings.writeTimeoutMs = 500;
    settings.writeProgressBytes = 65536;
    const std::string reply(8 << 20, 'r');
    const Running running = start([&](RequestServer::Exchange& exchange) { exchange.respond(reply); });
    const auto begun = std::chrono::steady_clock::now();
    const int steady = quorvex::test::connectLoopback(port, 0x7F000002, 65536);
    sendAll(steady, "GET / HTTP/1.1\r\n\r\n");
    // 128 KiB every 50 ms: a few times the least pace.
    EXPECT_EQ(reply.size(), readSteadily(steady, 131072, 50));
    EXPECT_GT(test::msSince(begun), 4 * 500);
    ::close(steady);

    const int stopping = quorvex::test::connectLoopback(port, 0x7F000002, 65536);
    sendAll(stopping, "GET / HTTP/1.1\r\n\r\n");
    char some[65536];
    ASSERT_EQ(65536, ::recv(stopping, some, sizeof some, MSG_WAITALL));
    // Stops taking it for more than three intervals.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_LT(readAll(stopping).size(), reply.size() - sizeof some);
    ::close(stopping);
}

// An answer costs its bytes once: the handler hands its head and the body
// it built apart, and the server writes them out as they are.
TEST_F(RequestServerTest, AnAnswerCostsItsBytesOnce) {
    if (!test::heapUseCounted()) GTEST_SKIP() << "the heap is counted under a sanitizer only";
    const size_t size = 8 << 20;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        std::string body(size, 'b');
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        exchange.respond(std::move(head), std::move(body));
    });
    size_t got = 0;
    const test::HeapUse use = test::heapUseDuring([&] {
        const int fd = quorvex::test::connectLoopback(port, 0x7F000002);
        sendAll(fd, "GET / HTTP/1.1\r\n\r\n");
        got = readSteadily(fd, 65536, 0);
        ::close(fd);
    });
    EXPECT_EQ(size + std::string("HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n").size(), got);
    EXPECT_LT(use.peak, static_cast<int64_t>(size + size / 8));
}

// A handler that answers a taken connection itself can hand it back: its
// next request is read by the loop again, from the bytes that came with the
// last one (pipelined requests in one segment, or one split across it),
// under the head time-out of any connection.
TEST_F(RequestServerTest, AConnectionHandedBackIsReadAgain) {
    settings.headTimeoutMs = 300;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        const int fd = exchange.detach();
        const std::string text = exchange.method() + " " + exchange.path() + " " + exchange.body() + "\n";
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (exchange.path() == "/last")
            ::close(fd);
        else
            server.readNext(fd, exchange.following());
    });
    const int client = quorvex::test::connectLoopback(port, INADDR_LOOPBACK);
    sendAll(client,
            "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nxyGET /b HTTP/1.1\r\n\r\nPOST /c HTTP/1.1\r\nCont");
    std::string got;
    char buffer[256];
    while (got.find("/b") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0) << got;
        got.append(buffer, static_cast<size_t>(n));
    }
    sendAll(client, "ent-Length: 1\r\n\r\nzGET /last HTTP/1.1\r\n\r\n");
    EXPECT_EQ("POST /a xy\nGET /b \nPOST /c z\nGET /last \n", got + readAll(client));
    ::close(client);

    // Handed back and then silent, the connection is closed at the head
    // time-out.
    const int idle = quorvex::test::connectLoopback(port, INADDR_LOOPBACK);
    sendAll(idle, "GET /first HTTP/1.1\r\n\r\n");
    EXPECT_EQ("GET /first \n" + RequestServer::statusReply(408), readAll(idle));
    ::close(idle);
}

// A request that would wait for a worker longer than the limit is told to
// come back at once: once the first waiting has waited that long, and when
// the handler's time of late says it would. A worker counts as free from its
// answer on: the request its client sends next is not refused for it.
TEST_F(RequestServerTest, ARequestThatWouldWaitTooLongIsRefusedAtOnce) {
    settings.workers = 1;
    settings.queueWaitMs = 200;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/block") gate.hold();
        if (exchange.path() == "/again") secondGate.hold();
        exchange.respond(ok);
        // Its handler still has things to do once its answer is on its way.
        if (exchange.path() == "/q") thirdGate.hold();
    });
    const int first = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(first, "GET /block HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int queued = quorvex::test::connectLoopback(port, 0x7F000003);
    sendAll(queued, "GET /q HTTP/1.1\r\n\r\n");
    // The loop reads connections in the order they came: once it has
    // refused a later one by itself, the queued request waits.
    EXPECT_EQ(RequestServer::statusReply(400), roundTrip(port, "GET / SPDY/3\r\n\r\n", 0x7F000004));
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * settings.queueWaitMs));
    EXPECT_EQ(RequestServer::busyReply(), roundTrip(port, "GET /x HTTP/1.1\r\n\r\n", 0x7F000004));
    gate.open();
    EXPECT_EQ(ok, readAll(first));
    EXPECT_EQ(ok, readAll(queued));
    // Its client asks again at once, while that handler is still running.
    const int again = quorvex::test::connectLoopback(port, 0x7F000003);
    sendAll(again, "GET /again HTTP/1.1\r\n\r\n");
    thirdGate.open();
    ASSERT_TRUE(test::waitFor([&] { return secondGate.held() == 1; }, 10000));
    // The handler took over the limit of late: with the worker busy, the
    // next request is not queued at all.
    EXPECT_EQ(RequestServer::busyReply(), roundTrip(port, "GET /y HTTP/1.1\r\n\r\n", 0x7F000004));
    secondGate.open();
    EXPECT_EQ(ok, readAll(again));
    ::close(first);
    ::close(queued);
    ::close(again);
}

// Requests of a priority path are answered while every worker is held and
// others wait for one.
TEST_F(RequestServerTest, PriorityPathsWaitBehindNoOne) {
    settings.workers = 1;
    settings.queueWaitMs = 0;
    settings.priorityPaths = {"/ping"};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/block") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    const int held = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(held, "GET /block HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    std::vector<int> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(quorvex::test::connectLoopback(port, 0x7F000003));
        sendAll(waiting.back(), "GET /m HTTP/1.1\r\n\r\n");
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/ping",
                  roundTrip(port, "GET /ping HTTP/1.1\r\n\r\n", 0x7F000004));
    pollfd answered{held, POLLIN, 0};
    EXPECT_EQ(0, ::poll(&answered, 1, 0)) << "the worker is still held";
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/block", readAll(held));
    for (const int fd : waiting) {
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/m", readAll(fd));
        ::close(fd);
    }
    ::close(held);
}

// A client asking one request after another finds its answerer free again,
// and that worker takes the next one: the worker free longest would come
// to each request cold (its processor's caches, its heap), and so one client
// alone would be answered by all four workers in turn. When a request comes
// before its answerer is free again, the worker free before it takes it: a
// third answerer needs both busy at once, a fourth that twice.
TEST_F(RequestServerTest, ARequestGoesToTheWorkerFreeLast) {
    settings.workers = 4;
    constexpr int kWorkers = 4;
    std::mutex mutex;
    std::condition_variable changed;
    int warmingUp = 0;  // first requests in handlers at once
    bool counting = false;
    std::set<std::thread::id> answerers;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (counting) {
                answerers.insert(std::this_thread::get_id());
            } else {
                // Each worker holds one of the first requests until all
                // have one: every worker has started and will come to wait.
                ++warmingUp;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::milliseconds(quorvex::test::kHangMs),
                                 [&] { return warmingUp == kWorkers; });
            }
        }
        exchange.respond("HTTP/1.1 204 No Content\r\n\r\n");
    });
    std::vector<std::thread> first;
    for (int i = 0; i < kWorkers; ++i)
        first.emplace_back([&] { roundTrip(port, "GET /warm HTTP/1.1\r\n\r\n"); });
    for (std::thread& client : first) client.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(warmingUp, kWorkers);
        counting = true;
    }
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ("HTTP/1.1 204 No Content\r\n\r\n", roundTrip(port, "GET /a HTTP/1.1\r\n\r\n"));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_LE(answerers.size(), 3u);
}

TEST_F(RequestServerTest, StopEndsConnectionsAndWaitsForHandlers) {
    std::atomic<bool> inHandler{false};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        inHandler = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        exchange.respond("late");
    });
    const int idle = quorvex::test::connectLoopback(port, INADDR_LOOPBACK);
    const int busy = quorvex::test::connectLoopback(port, 0x7F000002);
    sendAll(busy, "GET / HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return inHandler.load(); }, 10000));
    server.stop();
    EXPECT_FALSE(server.isRunning());
    EXPECT_EQ("", readAll(idle));
    EXPECT_EQ("", readAll(busy));
    ::close(idle);
    ::close(busy);
    RequestServer other;
    EXPECT_FALSE(other.start("127.0.0.1:x", settings, nullptr));
    EXPECT_FALSE(other.start("no.such:1", settings, nullptr));
}

// A reply given up is reset, whether it waits in the server or already in
// the system's queue: nothing the server no longer counts stays queued for
// a client that takes none of it, and a reply the system holds counts to
// its address as one the server holds.
TEST_F(RequestServerTest, RepliesGivenUpLeaveNothingInTheSystem) {
    struct Case {
        const char* name;
        // The system takes about 3 MB on loopback before a client with a
        // small window reads.
        size_t replyBytes;
        size_t outputBytesPerSource;
        uint64_t writeTimeoutMs;
        // A second request of the same address, whose reply is the one
        // kept.
        bool second;
    };
    const Case cases[] = {
        {"a reply in the server, behind the least pace", 8 << 20, 0, 300, false},
        {"a reply in the system, behind the least pace once lingering ends", 1 << 20, 0, 300, false},
        {"a reply in the system, over its address's bytes", 1 << 20, 3 << 19, 10000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.outputBytesPerSource = c.outputBytesPerSource;
        settings.writeTimeoutMs = c.writeTimeoutMs;
        const std::string reply(c.replyBytes, 'r');
        RequestServer own;
        ASSERT_TRUE(own.start("127.0.0.1:0", settings,
                              [&](RequestServer::Exchange& exchange) { exchange.respond(reply); }));
        const int stalled = quorvex::test::connectLoopback(own.port(), 0x7F000002, 4096);
        sendAll(stalled, "GET /1 HTTP/1.1\r\n\r\n");
        awaitAnswer(stalled);
        int kept = -1;
        // Answered once the stalled reply has fallen behind the least pace
        // (before, it would be cut for a reply taken at the link's pace).
        if (c.second) {
            EXPECT_TRUE(test::waitFor([&] {
                kept = quorvex::test::connectLoopback(own.port(), 0x7F000002, 4096);
                sendAll(kept, "GET /2 HTTP/1.1\r\n\r\n");
                awaitAnswer(kept);
                char first[12];
                if (::recv(kept, first, sizeof first, MSG_PEEK) != sizeof first ||
                    std::string(first, sizeof first) != RequestServer::busyReply().substr(0, sizeof first))
                    return true;
                ::close(kept);
                kept = -1;
                return false;
            }));
        }
        EXPECT_TRUE(resetWithin(stalled, 10000));
        EXPECT_EQ(0u, orphanedBytes(own.port()));
        if (kept >= 0) {
            EXPECT_FALSE(resetWithin(kept, 0));
            EXPECT_EQ(reply.size(), readAll(kept).size());
            ::close(kept);
        }
        ::close(stalled);
    }
}

// Workers are shared among sources, and on loopback every local user is a
// source of its own, whatever address it comes from. Another user is a
// stranger: its heavy requests never have every worker, the one left runs
// ours at once, and with the queue full the newest request of the user
// holding most gives way to ours.
TEST_F(RequestServerTest, AnotherUsersHeavyRequestsLeaveOursAWorker) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another user (nobody) needs root";
    settings.workers = 3;
    settings.cores = settings.workers;
    settings.queueLimit = 2;
    settings.connectionsPerSource = 16;
    settings.priorityPaths = {"/probe"};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/heavy") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    // Requests from our own address, as many as asked on each line.
    test::PeerProcess other;
    ASSERT_TRUE(
        other.launch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZV_PYTHON3, "-c",
                      "import socket, sys\n"
                      "held = []\n"
                      "for line in sys.stdin:\n"
                      "    if line.strip() == 'read': break\n"
                      "    for i in range(int(line)):\n"
                      "        s = socket.create_connection(('127.0.0.1', " +
                          std::to_string(port) +
                          "))\n"
                          "        s.sendall(b'GET /heavy HTTP/1.1\\r\\n\\r\\n')\n"
                          "        held.append(s)\n"
                          "    print('sent', flush=True)\n"
                          "for s in held:\n"
                          "    reply = b''\n"
                          "    while True:\n"
                          "        got = s.recv(4096)\n"
                          "        if not got: break\n"
                          "        reply += got\n"
                          "    print(reply.split(b' ')[1].decode() if reply else 'none', flush=True)\n"}));
    // A request of the priority lane is read after everything sent before
    // it: those sent before are queued by its answer.
    const auto readSoFar = [&] {
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/probe",
                  roundTrip(port, "GET /probe HTTP/1.1\r\n\r\n"));
    };
    // Two in handlers (one at a time: the queue takes two), every worker
    // strangers may have; then two waiting: the queue is full.
    for (int held = 1; held <= 2; ++held) {
        ASSERT_EQ("sent", other.command("1", 20000));
        ASSERT_TRUE(test::waitFor([&] { return gate.held() == held; }, 10000));
    }
    ASSERT_EQ("sent", other.command("2", 20000));
    readSoFar();
    EXPECT_EQ(2, gate.held());
    const int cheap = quorvex::test::connectLoopback(port);
    sendAll(cheap, "GET /cheap HTTP/1.1\r\n\r\n");
    pollfd answered{cheap, POLLIN, 0};
    EXPECT_EQ(1, ::poll(&answered, 1, 5000)) << "ours waited behind the other user's";
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/cheap", readAll(cheap));
    ::close(cheap);
    gate.open();
    std::vector<std::string> statuses{other.command("read", 20000)};
    for (int i = 1; i < 4; ++i) statuses.push_back(other.readLine(20000));
    EXPECT_EQ(3, std::count(statuses.begin(), statuses.end(), "200")) << testing::PrintToString(statuses);
    EXPECT_EQ("503", statuses.back()) << "the newest gave way to ours";
    EXPECT_EQ(0, other.finish(20000));
}

// Another local user's connections count to that user, from whichever
// loopback address they come: on our own address they leave our client its
// places, and spread over many addresses they hold no more than one user's
// count in all.
TEST_F(RequestServerTest, AnotherUsersConnectionsCountToThatUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another user (nobody) needs root";
    struct Case {
        const char* what;
        bool spread;
        int connections;
        int refused;
    };
    const std::vector<Case> cases = {
        {"on our own address", false, 4, 0},
        {"over many addresses", true, 12, 8},
    };
    settings.connectionsPerSource = 4;
    settings.headTimeoutMs = 30000;
    settings.requestTimeoutMs = 30000;
    const Running running = start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Heads that never end, then how many of them were answered (503)
        // once as many as expected were, or after five seconds.
        test::PeerProcess other;
        ASSERT_TRUE(
            other.launch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZV_PYTHON3, "-c",
                          "import select, socket, sys, time\n"
                          "count, spread, port, refused = (int(a) for a in sys.argv[1:])\n"
                          "held = []\n"
                          "for i in range(count):\n"
                          "    s = socket.socket()\n"
                          "    s.bind(('127.0.0.' + str(2 + i) if spread else '127.0.0.1', 0))\n"
                          "    s.connect(('127.0.0.1', port))\n"
                          "    s.sendall(b'GET /slow HTTP/1.1\\r\\n')\n"
                          "    held.append(s)\n"
                          "print('sent', flush=True)\n"
                          "sys.stdin.readline()\n"
                          "answered = set()\n"
                          "end = time.monotonic() + 5\n"
                          "while len(answered) < refused and time.monotonic() < end:\n"
                          "    waiting = [s for s in held if s not in answered]\n"
                          "    answered.update(select.select(waiting, [], [], 0.2)[0])\n"
                          "print(len(answered), flush=True)\n",
                          std::to_string(c.connections), c.spread ? "1" : "0", std::to_string(port),
                          std::to_string(c.refused)}));
        ASSERT_EQ("sent", other.readLine(20000));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/ours",
                  roundTrip(port, "GET /ours HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(std::to_string(c.refused), other.command("count", 20000));
        EXPECT_EQ(0, other.finish(20000));
    }
}

// A handler reserves its reply's bytes before it builds them: past the
// total, a reserve is refused while the replies held keep their pace, and
// nothing is built; a small reply that reserves nothing is still answered.
TEST_F(RequestServerTest, ReplyBytesAreReservedBeforeTheyAreBuilt) {
    settings.outputBytesInTotal = 12 << 20;
    settings.writeTimeoutMs = 60000;
    std::atomic<int> built{0};
    const size_t large = 8 << 20;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/small") {
            exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            return;
        }
        if (!exchange.reserve(large)) {
            exchange.respond(RequestServer::busyReply());
            return;
        }
        ++built;
        exchange.respond(std::string(large, 'r'));
    });
    const int stalled = quorvex::test::connectLoopback(port, 0x7F000002, 4096);
    sendAll(stalled, "GET /large HTTP/1.1\r\n\r\n");
    awaitAnswer(stalled);
    EXPECT_EQ(RequestServer::busyReply(), roundTrip(port, "GET /large HTTP/1.1\r\n\r\n", 0x7F000003));
    EXPECT_EQ(1, built.load());
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
              roundTrip(port, "GET /small HTTP/1.1\r\n\r\n", 0x7F000003));
    // Taken, the reply holds nothing, and the next is built.
    EXPECT_EQ(large, readAll(stalled).size());
    ::close(stalled);
    EXPECT_EQ(large, roundTrip(port, "GET /large HTTP/1.1\r\n\r\n", 0x7F000003).size());
    EXPECT_EQ(2, built.load());
}

// A client that resets while its request waits for a worker has given up:
// the request is dropped, and no handler runs it. One that only ends its
// side once it has sent its request (as a command-line client that sends
// and shuts down does) waits for its answer and has it, whether a worker
// was free or every one was busy.
TEST_F(RequestServerTest, ARequestWhoseClientLeftWhileItWaitedIsDropped) {
    test::ScopedRecordingSink log;
    settings.workers = 1;
    settings.priorityPaths = {"/probe"};
    std::atomic<int> gone{0};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/held") gate.hold();
        if (exchange.path() == "/gone") ++gone;
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    const auto sentAndEnded = [&](const std::string& path) {
        const int fd = quorvex::test::connectLoopback(port);
        sendAll(fd, "GET " + path + " HTTP/1.1\r\n\r\n");
        ::shutdown(fd, SHUT_WR);
        return fd;
    };
    const int whileFree = sentAndEnded("/free");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/free", readAll(whileFree));
    ::close(whileFree);

    const int held = quorvex::test::connectLoopback(port);
    sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int left = quorvex::test::connectLoopback(port);
    sendAll(left, "GET /gone HTTP/1.1\r\n\r\n");
    const int whileBusy = sentAndEnded("/busy");
    const linger reset{1, 0};
    ::setsockopt(left, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(left);
    // The worker goes on once the server has given the reset request up.
    ASSERT_TRUE(log->waitForText("Requests dropped before a worker took them, their client gone: 1"));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/probe",
              roundTrip(port, "GET /probe HTTP/1.1\r\n\r\n"));
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/held", readAll(held));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/busy", readAll(whileBusy));
    for (const int fd : {held, whileBusy}) ::close(fd);
    EXPECT_EQ(0, gone.load());
}

// A client that has ended its side may have gone (the two look alike): its
// request comes after every other waiting, and waits no longer than the
// queue lets a request wait, past which it is answered 503, so that the
// requests of clients that left hold neither workers nor places for long.
TEST_F(RequestServerTest, RequestsOfClientsThatEndedTheirSideComeLast) {
    settings.workers = 1;
    settings.queueWaitMs = 1000;
    settings.priorityPaths = {"/probe"};
    std::mutex mutex;
    std::vector<std::string> order;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(exchange.path());
        }
        if (exchange.path() == "/held") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    const auto sent = [&](const std::string& path, bool ended) {
        const int fd = quorvex::test::connectLoopback(port);
        sendAll(fd, "GET " + path + " HTTP/1.1\r\n\r\n");
        if (ended) ::shutdown(fd, SHUT_WR);
        return fd;
    };
    const auto probe = [&] {
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/probe",
                  roundTrip(port, "GET /probe HTTP/1.1\r\n\r\n"));
    };
    const int held = sent("/held", false);
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int ended = sent("/ended", true);
    probe();
    const int live = sent("/live", false);
    probe();
    gate.letOneThrough();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/held", readAll(held));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/live", readAll(live));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/ended", readAll(ended));
    for (const int fd : {held, live, ended}) ::close(fd);

    const int again = sent("/held", false);
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 2; }, 10000));
    const auto begun = std::chrono::steady_clock::now();
    const int late = sent("/late", true);
    EXPECT_EQ(RequestServer::busyReply(), readAll(late));
    EXPECT_GE(test::msSince(begun), 900);
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/held", readAll(again));
    for (const int fd : {again, late}) ::close(fd);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"/held", "/probe", "/probe", "/live", "/ended", "/held"}));
}

// Many more newcomers than may linger with their 503, each having sent its
// request before the server took it: every one reads its 503 and the end
// of the stream, none a reset.
TEST_F(RequestServerTest, EveryRefusalReachesItsClient) {
    settings.workers = 1;
    settings.maxConnections = 1;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const int held = quorvex::test::connectLoopback(port);
    sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    // Four sources, each with more than its share of lingering places, and
    // together more than all of them.
    std::vector<int> refused;
    for (int i = 0; i < 160; ++i) {
        refused.push_back(quorvex::test::connectLoopback(port, 0x7F000010 + i % 4));
        sendAll(refused.back(), "GET /refused HTTP/1.1\r\nHost: tv\r\n\r\n");
    }
    int answered = 0;
    for (const int fd : refused) {
        answered += readToTheEnd(fd) == RequestServer::busyReply() ? 1 : 0;
        ::close(fd);
    }
    EXPECT_EQ(160, answered);
    gate.open();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", readAll(held));
    ::close(held);
}

// The server in a namespace of its own, its LAN's strangers on addresses
// of that namespace's loopback device (10.9.0.x: not loopback addresses,
// so counted as strangers), the machine's own clients on 127.0.0.1.
class RequestServerStrangersTest : public RequestServerTest {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(lan.create(&why)) << why;
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0." + std::to_string(i) + "/32", "dev", "lo"}));
        inside = std::make_unique<test::NetNamespace::Enter>(lan);
        ASSERT_TRUE(inside->ok());
        listening = "0";
    }
    void TearDown() override { inside.reset(); }
    // From the stranger 10.9.0.stranger; window as connectLoopback's.
    int connectFrom(int stranger, int window = 0) {
        return connectFromAddress(0x0A090000 + stranger, window);
    }
    // To the server's LAN address (the listener strangers come to) from
    // source.
    int connectFromAddress(uint32_t source, int window = 0) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (window > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(source);
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(0x0A090001);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
        const timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    }

    std::string roundTripFrom(int stranger, const std::string& request) {
        const int fd = connectFrom(stranger);
        sendAll(fd, request);
        const std::string reply = readAll(fd);
        ::close(fd);
        return reply;
    }

    // The stranger's cheap request is answered ok (5 s: a hang) while the
    // requests the gate holds stay held; then theirs once it opens.
    void expectCheapAnsweredBesideHeld(int stranger, const std::vector<int>& held, const std::string& ok,
                                       const char* why) {
        const int holding = gate.held();
        const int cheap = connectFrom(stranger);
        sendAll(cheap, "GET /cheap HTTP/1.1\r\n\r\n");
        pollfd answered{cheap, POLLIN, 0};
        EXPECT_EQ(1, ::poll(&answered, 1, 5000)) << why;
        EXPECT_EQ(holding, gate.held());
        gate.open();
        EXPECT_EQ(ok, readAll(cheap));
        ::close(cheap);
        for (const int fd : held) {
            EXPECT_EQ(ok, readAll(fd));
            ::close(fd);
        }
    }

    test::NetNamespace lan;
    std::unique_ptr<test::NetNamespace::Enter> inside;
};

// Replies a client leaves untaken count to its address. Past the limit a
// reply its client has stopped taking (fallen behind the least pace) gives
// way to the address's new one, which goes out whole, as every other
// address's do; a reply taken at the link's pace is never cut: the new one
// is answered 503 instead.
TEST_F(RequestServerStrangersTest, UntakenRepliesAreBoundedPerClient) {
    settings.outputBytesPerSource = 1 << 20;
    settings.writeTimeoutMs = 2000;
    settings.writeProgressBytes = 65536;
    // Far more than the socket buffers on the way take.
    const std::string reply(16 << 20, 'r');
    const Running running = start([&](RequestServer::Exchange& exchange) { exchange.respond(reply); });
    struct Case {
        const char* what;
        // The first reply's client takes it at the link's pace.
        bool firstRead;
    };
    for (const Case& c :
         {Case{"the first reply's client stopped", false}, Case{"the first one is read", true}}) {
        SCOPED_TRACE(c.what);
        const int first = connectFrom(2, 4096);
        sendAll(first, "GET /1 HTTP/1.1\r\n\r\n");
        awaitAnswer(first);
        size_t firstTook = 0;
        std::thread reader;
        if (c.firstRead) reader = std::thread([&] { firstTook = readAll(first).size(); });
        std::string second;
        if (c.firstRead) {
            second = roundTripFrom(2, "GET /2 HTTP/1.1\r\n\r\n");
            EXPECT_EQ(RequestServer::busyReply(), second);
        } else {
            // Answered once the first has fallen behind the least pace.
            EXPECT_TRUE(test::waitFor([&] {
                second = roundTripFrom(2, "GET /2 HTTP/1.1\r\n\r\n");
                return second != RequestServer::busyReply();
            }));
            EXPECT_EQ(reply.size(), second.size());
        }
        EXPECT_EQ(reply.size(), roundTripFrom(3, "GET /3 HTTP/1.1\r\n\r\n").size());
        if (reader.joinable()) reader.join();
        if (c.firstRead)
            EXPECT_EQ(reply.size(), firstTook);
        else
            EXPECT_LT(readAll(first).size(), reply.size());
        ::close(first);
    }
}

// Strangers fill what there is (every place, or every untaken reply byte)
// with replies they have only begun to take, not yet too slowly to keep:
// the machine's own client is answered, a stranger's reply giving way;
// another stranger is too where places are full (a reply of a source
// holding two gives way to one holding none), and is refused where bytes
// are.
TEST_F(RequestServerStrangersTest, WhatStrangersFillMakesRoomForTheMachinesOwnClient) {
    struct Case {
        const char* what;
        size_t maxConnections;
        size_t outputBytesInTotal;
        std::vector<int> strangers;
        bool anotherAnswered;
    };
    const size_t reply = 4 << 20;
    const std::vector<Case> cases = {
        {"every place", 4, 0, {2, 2, 3, 3}, true},
        {"every untaken byte", 256, 2 * reply, {2, 3}, false},
    };
    const std::string big =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply) + "\r\n\r\n" + std::string(reply, 'b');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.maxConnections = c.maxConnections;
        settings.connectionsPerSource = 2;
        settings.outputBytesInTotal = c.outputBytesInTotal;
        // Far from behind the least pace for the test's time.
        settings.writeTimeoutMs = 60000;
        const Running running = start([&](RequestServer::Exchange& exchange) { exchange.respond(big); });
        std::vector<int> holding;
        for (const int stranger : c.strangers) {
            holding.push_back(connectFrom(stranger, 4096));
            sendAll(holding.back(), "GET /big HTTP/1.1\r\n\r\n");
            awaitAnswer(holding.back());
        }
        const int another = connectFrom(4);
        sendAll(another, "GET /big HTTP/1.1\r\n\r\n");
        if (c.anotherAnswered)
            EXPECT_EQ(big.size(), readAll(another).size());
        else
            EXPECT_EQ(RequestServer::busyReply(), readAll(another));
        ::close(another);
        const std::string answer = roundTrip(port, "GET /big HTTP/1.1\r\n\r\n");
        EXPECT_EQ(big.substr(0, 40), answer.substr(0, 40));
        EXPECT_TRUE(answer == big) << answer.size() << " bytes";
        for (const int fd : holding) ::close(fd);
    }
}

// A full table makes room for a stranger from the quietest connection of
// strangers, never from the machine's own client, however quiet.
TEST_F(RequestServerStrangersTest, TheMachinesOwnClientNeverGivesWayToAStranger) {
    settings.maxConnections = 2;
    const Running running = start();
    const int own = quorvex::test::connectLoopback(port);
    const int quiet = connectFrom(2);
    sendAll(quiet, "G");
    const int newcomer = connectFrom(3);
    EXPECT_TRUE(closedSilently(quiet, 5000));
    sendAll(own, "GET /own HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/own", readAll(own));
    sendAll(newcomer, "GET /new HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/new", readAll(newcomer));
    for (const int fd : {own, quiet, newcomer}) ::close(fd);
}

// Replies strangers are building hold the whole total of untaken bytes:
// another stranger's reservation is refused, the machine's own client's is
// made within its allowance.
TEST_F(RequestServerStrangersTest, StrangersReservationsLeaveTheMachinesOwnClientItsAllowance) {
    settings.cores = settings.workers;
    settings.outputBytesInTotal = 1 << 20;
    settings.outputBytesPerSource = 256 << 10;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/held") {
            ASSERT_TRUE(exchange.reserve(1 << 20));
            gate.hold();
        }
        exchange.respond(exchange.reserve(64 << 10) ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                                    : RequestServer::busyReply());
    });
    const int held = connectFrom(2);
    sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int stranger = connectFrom(3);
    sendAll(stranger, "GET /p HTTP/1.1\r\n\r\n");
    EXPECT_EQ(RequestServer::busyReply(), readAll(stranger));
    ::close(stranger);
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    gate.open();
    readAll(held);
    ::close(held);
}

// Strangers' requests never have every worker: the machine's own client's
// request is run beside them at once.
TEST_F(RequestServerStrangersTest, StrangersLeaveTheMachinesOwnClientAWorker) {
    settings.workers = 2;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/held") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const int first = connectFrom(2);
    sendAll(first, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int second = connectFrom(3);
    sendAll(second, "GET /held HTTP/1.1\r\n\r\n");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    EXPECT_LT(test::msSince(began), 5000);
    EXPECT_EQ(1, gate.held());
    gate.open();
    for (const int fd : {first, second}) {
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", readAll(fd));
        ::close(fd);
    }
}

// A handler that goes on after its answer (as the second-screen port's does:
// it answers a message, then hands it to its listeners) still holds its
// worker: strangers' requests that do so never have every worker either.
TEST_F(RequestServerStrangersTest, StrangersWorkAfterTheirAnswersLeavesTheMachinesOwnClientAWorker) {
    settings.workers = 2;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        exchange.respond(ok);
        if (exchange.path() == "/then-busy") gate.hold();
    });
    const int first = connectFrom(2);
    sendAll(first, "GET /then-busy HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ok, readAll(first));
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    const int second = connectFrom(3);
    sendAll(second, "GET /then-busy HTTP/1.1\r\n\r\n");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    EXPECT_LT(test::msSince(began), 5000);
    EXPECT_EQ(1, gate.held()) << "the second stranger's request had the last worker";
    gate.open();
    EXPECT_EQ(ok, readAll(second));
    for (const int fd : {first, second}) ::close(fd);
}

// Strangers' handlers that spin on the processor, filling every worker they
// may have, on a process held to two cores: they leave the loop and the
// machine's own client's handler (a few ms of the processor) a core. So
// its round trips beside them take no longer than beside one thread of
// this test that spins as a stranger's handler does, measured in the same
// run by turns with them, as the rest of the machine loads those cores
// then (by a half more at most; beside six spinning handlers they took two
// to three times what they take alone).
TEST_F(RequestServerStrangersTest, StrangersCostlyHandlersLeaveTheMachinesOwnClientACore) {
    // The server's threads, and this test's clients, on two of the cores
    // this process has (one where it has one only).
    cpu_set_t had;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof had, &had));
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &had)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof two, &two));
    struct Restore {
        const cpu_set_t& mask;
        ~Restore() { ::sched_setaffinity(0, sizeof mask, &mask); }
    } restore{had};
    const int cores = CPU_COUNT(&two);

    settings.workers = 8;
    settings.connectionsPerSource = 16;
    settings.queueWaitMs = 0;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::atomic<int> spinning{0}, mostSpinning{0};
    std::atomic<bool> attacking{false};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/spin") {
            const int now = ++spinning;
            for (int most = mostSpinning; now > most && !mostSpinning.compare_exchange_weak(most, now);) {
            }
            burnProcessor(100000);
            --spinning;
        } else {
            burnProcessor(5000);
        }
        exchange.respond(ok);
    });
    // The median of the machine's own client's round trips.
    const auto ownMedianUs = [&] {
        std::vector<int64_t> took;
        for (int i = 0; i < 31; ++i) {
            const auto began = std::chrono::steady_clock::now();
            EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
            took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - began)
                               .count());
        }
        std::sort(took.begin(), took.end());
        return took[took.size() / 2];
    };
    // Rounds of the reference (beside one spinning thread: what the bound
    // leaves) and of the attack (four strangers, three requests each always
    // under way: more than all the workers there are), one after the other,
    // so that what else loads the machine meets both alike in one round at
    // least; the round whose attack cost least is judged.
    int64_t reference = 0, loaded = 0;
    for (int round = 0; round < 3; ++round) {
        std::atomic<bool> spinningAlone{true};
        std::thread spinner([&] {
            while (spinningAlone) burnProcessor(10000);
        });
        const int64_t alone = ownMedianUs();
        spinningAlone = false;
        spinner.join();
        attacking = true;
        std::vector<std::thread> strangers;
        for (int stranger = 2; stranger <= 5; ++stranger)
            for (int i = 0; i < 3; ++i)
                strangers.emplace_back([&, stranger] {
                    while (attacking) {
                        const int fd = connectFrom(stranger);
                        sendAll(fd, "GET /spin HTTP/1.1\r\n\r\n");
                        readAll(fd);
                        ::close(fd);
                    }
                });
        ASSERT_TRUE(test::waitFor([&] { return spinning > 0; }, 10000));
        const int64_t attacked = ownMedianUs();
        attacking = false;
        for (std::thread& stranger : strangers) stranger.join();
        if (round == 0 || attacked * reference < loaded * alone) {
            reference = alone;
            loaded = attacked;
        }
    }
    std::printf(
        "the machine's own round trip: %lld us beside one spinning thread, %lld us beside strangers "
        "spinning on %d cores; at most %d strangers' handlers at once\n",
        static_cast<long long>(reference), static_cast<long long>(loaded), cores, mostSpinning.load());
    EXPECT_LE(mostSpinning, std::max(1, cores - 1));
    EXPECT_LT(loaded, reference * 3 / 2);
}

// Strangers' costly requests wait while the one core the process has
// leaves them a single worker; the process is then given three or four
// cores (as when it is moved after its start, which the server reads again
// within a second), so that one or two more of them may run at once. The
// next request (the machine's own) calls one worker, which may take an
// older request instead; that worker calls another while requests wait,
// and so on: the strangers that may run do so at once, the rest wait for
// their workers, and the machine's own request is answered at once, not
// when a stranger's handler is done (held here until the test ends, 10 s
// at most).
TEST_F(RequestServerStrangersTest, RequestsThatMayRunAtOnceAreTakenByWorkersCalledInTurn) {
    cpu_set_t had;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof had, &had));
    if (CPU_COUNT(&had) < 3) GTEST_SKIP() << "three cores to move the process to";
    cpu_set_t one, more;
    CPU_ZERO(&one);
    CPU_ZERO(&more);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 4; ++cpu)
        if (CPU_ISSET(cpu, &had)) {
            if (!taken) CPU_SET(cpu, &one);
            CPU_SET(cpu, &more);
            ++taken;
        }
    // Strangers' costly requests may have a worker less than the cores: on
    // one core one, so one or two more once moved (the first stranger's
    // handler holds one all along).
    const int mayRunMore = CPU_COUNT(&more) - 2;
    ASSERT_TRUE(moveProcess(one));
    struct Restore {
        const cpu_set_t& mask;
        ~Restore() { moveProcess(mask); }
    } restore{had};

    settings.workers = 8;
    settings.queueWaitMs = 0;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/first") gate.hold();
        if (exchange.path() == "/next") secondGate.hold();
        exchange.respond(ok);
    });
    const int first = connectFrom(2);
    sendAll(first, "GET /first HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
    std::vector<int> waiting;
    for (const int stranger : {3, 4, 5}) {
        waiting.push_back(connectFrom(stranger));
        sendAll(waiting.back(), "GET /next HTTP/1.1\r\n\r\n");
    }
    // Read by the loop before the machine's own request is, and queued.
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(0, secondGate.held());

    ASSERT_TRUE(moveProcess(more));
    // The server reads the cores again once a second, at its loop's next
    // pass after that (the request below).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    EXPECT_LT(test::msSince(began), 5000) << "the machine's own request waited for a stranger's handler";
    EXPECT_TRUE(test::waitFor([&] { return secondGate.held() == mayRunMore; }, 10000)) << secondGate.held();
    // The rest still wait for a worker of theirs.
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(mayRunMore, secondGate.held());
    gate.open();
    secondGate.open();
    for (const int fd : waiting) {
        EXPECT_EQ(ok, readAll(fd));
        ::close(fd);
    }
    EXPECT_EQ(ok, readAll(first));
    ::close(first);
}

// In a full queue strangers' requests give way to the machine's own, and
// never take theirs: of the strangers holding most, the newest request
// goes; among strangers one holding more by two gives way as before.
TEST_F(RequestServerStrangersTest, StrangersQueuedRequestsGiveWayToTheMachinesOwn) {
    ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0.6/32", "dev", "lo"}));
    settings.workers = 1;
    settings.queueLimit = 4;
    settings.queueWaitMs = 0;
    settings.paired = [](uint32_t address) { return address == 0x0A090006; };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/held") gate.hold();
        exchange.respond(ok);
    });
    // Clients: 0 the machine's own, n the stranger 10.9.0.n, 6 a paired
    // device.
    const auto connect = [&](int client) {
        return client ? connectFrom(client) : quorvex::test::connectLoopback(port);
    };
    const struct {
        const char* label;
        std::vector<int> queued;
        int newcomer;
        // Which of the queued is refused; -1 the newcomer.
        int refused;
    } cases[] = {
        {"strangers one each, the machine's own comes", {2, 3, 4, 5}, 0, 3},
        {"a stranger holding most, the machine's own comes", {2, 2, 3, 0}, 0, 1},
        {"the machine's own holding most, a stranger comes", {0, 0, 0, 3}, 4, -1},
        {"a stranger holding most, another comes", {2, 2, 2, 0}, 3, 2},
        {"strangers one each, a paired device comes", {2, 3, 4, 5}, 6, 3},
        {"the paired device holding most, a stranger comes", {6, 6, 6, 3}, 4, -1},
        {"the paired device holding most, the machine's own comes", {6, 6, 6, 3}, 0, 3},
        {"the machine's own holding most, a paired device comes", {0, 0, 0, 0}, 6, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        gate.reset();
        // The one worker is held by the stranger 10.9.0.1.
        const int held = connectFrom(1);
        sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
        // Read by the loop in the order they connect, the newcomer last.
        std::vector<int> clients;
        for (const int client : c.queued) {
            clients.push_back(connect(client));
            sendAll(clients.back(), "GET /q HTTP/1.1\r\n\r\n");
        }
        clients.push_back(connect(c.newcomer));
        sendAll(clients.back(), "GET /new HTTP/1.1\r\n\r\n");
        const size_t refused = c.refused < 0 ? clients.size() - 1 : static_cast<size_t>(c.refused);
        // Refused before the worker is let go.
        EXPECT_EQ(RequestServer::busyReply(), readAll(clients[refused]));
        gate.open();
        EXPECT_EQ(ok, readAll(held));
        ::close(held);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (i != refused) {
                EXPECT_EQ(ok, readAll(clients[i])) << "client " << i;
            }
            ::close(clients[i]);
        }
    }
}

// A stranger connecting faster than its rate is answered 503 at once, its
// request already sent read and dropped so that the close resets nothing,
// and counted; meanwhile another stranger and the machine's own client are
// served.
TEST_F(RequestServerStrangersTest, AStrangerConnectingTooFastIsAnswered503AtOnce) {
    settings.connectsPerSecondPerSource = 1;
    settings.connectBurstPerSource = 5;
    test::ScopedRecordingSink log;
    const Running running = start();
    int served = 0, refused = 0;
    for (int i = 0; i < 20; ++i) {
        const int fd = connectFrom(2);
        // With a body, so that more than a head waits unread.
        sendAll(fd, "POST /p HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'x'));
        const std::string answer = readToTheEnd(fd);
        served += answer == "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p" ? 1 : 0;
        refused += answer == RequestServer::busyReply() ? 1 : 0;
        EXPECT_EQ(std::string::npos, answer.find("(reset)")) << answer;
        ::close(fd);
    }
    // The burst, and what the rate gave meanwhile.
    EXPECT_GE(served, 5);
    EXPECT_LE(served, 10);
    EXPECT_EQ(20, served + refused);
    EXPECT_TRUE(log->waitForText(
        "Connections answered 503 and closed at once, their source connecting faster than the rate: 1", 1,
        5000));
    const int other = connectFrom(3);
    sendAll(other, "GET /p HTTP/1.1\r\n\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p", readAll(other));
    ::close(other);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p",
                  roundTrip(port, "GET /p HTTP/1.1\r\n\r\n"));
}

// Idle connections beyond the count of their address are answered 503 at once;
// the ones kept end at the head time-out; other addresses are served
// throughout, and one that keeps sending a byte at a time ends at the same
// time-out.
TEST_F(RequestServerStrangersTest, IdleAndSlowClientsHoldNothingForLong) {
    settings.connectionsPerSource = 3;
    settings.headTimeoutMs = 600;
    const Running running = start();
    std::vector<int> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connectFrom(2));
    // The server counts a connection once it has taken it.
    ASSERT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p", roundTripFrom(3, "GET /p HTTP/1.1\r\n\r\n"));
    const int over = connectFrom(2);
    EXPECT_EQ(RequestServer::busyReply(), readAll(over));
    ::close(over);
    const auto begun = std::chrono::steady_clock::now();
    const int slow = connectFrom(4);
    for (const char c : std::string("GET /slow HTTP/1.1\r\nX-Pad: ")) ::send(slow, &c, 1, MSG_NOSIGNAL);
    // A byte every 50 ms keeps it sending, never completing its head.
    for (pollfd answered{slow, POLLIN, 0}; ::poll(&answered, 1, 0) == 0 && test::msSince(begun) < 3000;) {
        ::send(slow, "a", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p",
                  roundTripFrom(3, "GET /p HTTP/1.1\r\n\r\n"));
    }
    EXPECT_LT(test::msSince(begun), 1500);
    EXPECT_EQ(RequestServer::statusReply(408), readAll(slow));
    ::close(slow);
    for (const int fd : idle) {
        EXPECT_EQ(RequestServer::statusReply(408), readAll(fd));
        ::close(fd);
    }
    // Their places are free again, once the server has seen them go.
    EXPECT_TRUE(test::waitFor(
        [&] {
            return roundTripFrom(2, "GET /q HTTP/1.1\r\n\r\n") ==
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/q";
        },
        5000));
}

// The connection that makes room may be the only one of the newcomer's own
// address: the newcomer then takes its place, and counts to that address as
// any other of its connections (a third one is refused).
TEST_F(RequestServerStrangersTest, ANewcomerMayTakeThePlaceOfItsOwnAddress) {
    settings.maxConnections = 3;
    settings.connectionsPerSource = 2;
    const Running running = start();
    const int quietest = connectFrom(2);
    sendAll(quietest, "G");
    const int slow = connectFrom(3);
    const int idle = connectFrom(3);
    sendAll(slow, "GET /slow HTTP/1.1\r\n");
    const int newcomer = connectFrom(2);
    sendAll(newcomer, "GET /new HTTP/1.1\r\n");
    EXPECT_TRUE(closedSilently(quietest, 5000));
    // Its address holds one place now: a second is made for it, a third
    // connection of its is refused.
    const int second = connectFrom(2);
    const int third = connectFrom(2);
    EXPECT_EQ(RequestServer::busyReply(), readAll(third));
    sendAll(newcomer, "\r\n");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n/new", readAll(newcomer));
    for (const int fd : {quietest, slow, idle, newcomer, second, third}) ::close(fd);
}

// Every place held by replies: those whose clients do not read give way to
// newcomers once they have fallen behind the least pace, while a reply
// taken at that pace keeps its place and goes out whole.
TEST_F(RequestServerStrangersTest, AFullTableGivesUpRepliesThatAreNotTaken) {
    settings.maxConnections = 5;
    settings.connectionsPerSource = 2;
    // Far more than the socket buffers on the way take, and long enough to
    // read at the steady client's pace that it is still taken when the
    // others fall behind.
    const std::string big(24 << 20, 'b');
    // A copy of its own: a reader's late request may still be answered
    // after this body's locals are gone (the server stops at tear-down).
    const Running running = start([big](RequestServer::Exchange& exchange) {
        exchange.respond(exchange.path() == "/big"
                             ? big
                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + exchange.path());
    });
    std::vector<int> stalled;
    for (const int stranger : {2, 2, 3, 3}) {
        stalled.push_back(connectFrom(stranger, 4096));
        sendAll(stalled.back(), "GET /big HTTP/1.1\r\n\r\n");
        awaitAnswer(stalled.back());
    }
    const int steady = connectFrom(4);
    sendAll(steady, "GET /big HTTP/1.1\r\n\r\n");
    awaitAnswer(steady);
    size_t steadyTook = 0;
    std::thread reader([&] { steadyTook = readSteadily(steady, 65536, 20); });
    // Two newcomers come in, in the places of replies nobody takes, long
    // before those replies' deadline and while the steady one is taken.
    for (const std::string path : {"/p", "/q"})
        EXPECT_TRUE(test::waitFor(
            [&] {
                return roundTripFrom(5, "GET " + path + " HTTP/1.1\r\n\r\n") ==
                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + path;
            },
            5000))
            << path;
    size_t cut = 0;
    for (const int fd : stalled) {
        cut += readAll(fd).size() < big.size();
        ::close(fd);
    }
    EXPECT_GE(cut, 1u);
    reader.join();
    EXPECT_EQ(big.size(), steadyTook);
    ::close(steady);
}

// Another local user is a stranger like any other: at a full table its
// heads give way to a stranger's newcomer.
TEST_F(RequestServerStrangersTest, AnotherLocalUsersHeadsGiveWayToAStranger) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another user (nobody) needs root";
    settings.maxConnections = 4;
    settings.connectionsPerSource = 4;
    settings.headTimeoutMs = 30000;
    settings.requestTimeoutMs = 30000;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                         "\r\n\r\n" + exchange.path());
    });
    test::PortExchanges exchanges;
    exchanges.request = "GET /own HTTP/1.1\r\n\r\n";
    exchanges.expect = "\r\n\r\n/own";
    exchanges.largest = "GET /large HTTP/1.1\r\n\r\n";
    exchanges.largestExpect = "\r\n\r\n/large";
    test::HostileClients kit(65534, {"127.0.0.2", "127.0.0.3"}, "127.0.0.1", port, exchanges);
    ASSERT_TRUE(kit.ready());

    // Every place held by the other user's heads, taken before the
    // stranger's connect.
    ASSERT_TRUE(kit.start({test::AttackShape::SlowHeads, 2, 2}));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p", roundTripFrom(2, "GET /p HTTP/1.1\r\n\r\n"));
    kit.stop();
}

// Connections that each ask for a large reply and take it at a steady pace
// (at most chunk bytes every tickMs), on a thread of their own; a
// connection the server ends is opened again at once.
class PacedReaders {
public:
    PacedReaders(size_t count, std::function<int(size_t)> open, size_t chunk, int tickMs)
        : m_open(std::move(open)), m_bytes(chunk), m_pauseMs(tickMs), m_took(count, 0) {
        for (size_t i = 0; i < count; ++i) m_fds.push_back(m_open(i));
        m_thread = std::thread([this] { run(); });
    }
    ~PacedReaders() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds) ::close(fd);
    }
    // Connections the server ended so far.
    int ended() const { return m_ended; }
    // Until every reader has taken bytes of its reply (a step of it, so
    // that the server knows its pace): false when one did not within the
    // hang bound.
    bool eachTook(size_t bytes) const {
        return test::waitFor([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return *std::min_element(m_took.begin(), m_took.end()) >= bytes;
        });
    }

private:
    void run() {
        std::vector<char> buffer(m_bytes);
        while (!m_stop) {
            for (size_t i = 0; i < m_fds.size(); ++i) {
                size_t taken = 0;
                ssize_t n = 0;
                while (taken < m_bytes &&
                       (n = ::recv(m_fds[i], buffer.data(), m_bytes - taken, MSG_DONTWAIT)) > 0)
                    taken += static_cast<size_t>(n);
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_took[i] += taken;
                }
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    ++m_ended;
                    ::close(m_fds[i]);
                    m_fds[i] = m_open(i);
                }
            }
            // The pace itself, not a wait for an event.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_pauseMs));
        }
    }

    const std::function<int(size_t)> m_open;
    const size_t m_bytes;
    const int m_pauseMs;
    std::vector<int> m_fds;
    mutable std::mutex m_mutex;
    // What each reader has taken, over its connections.
    std::vector<size_t> m_took;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ended{0};
    std::thread m_thread;
};

// Every place held by replies taken steadily above the least pace, their
// readers coming back at once when cut off: each well-behaved newcomer is
// answered, the reply taken slowest of a source holding most giving
// way to it. Full scale
// (ZV_LONG_TESTS=1): 16 sources of 16 readers of a large answer at the
// least pace of the defaults, in 256 places.
TEST_F(RequestServerStrangersTest, ReadersAtTheLeastPaceGiveWayToNewcomers) {
    const bool full = test::HostileClients::fullScale();
    const int sources = full ? 16 : 2;
    const int perSource = full ? 16 : 2;
    settings.maxConnections = static_cast<size_t>(sources * perSource);
    settings.connectionsPerSource = static_cast<size_t>(perSource);
    if (!full) {
        settings.writeTimeoutMs = 1000;
        settings.writeProgressBytes = 16384;
    }
    // Readers from 10.9.0.10 on, the newcomers from 10.9.0.5.
    for (int i = 0; i < sources; ++i)
        ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0." + std::to_string(10 + i) + "/32", "dev", "lo"}));
    const std::string big(full ? 1 << 20 : 8 << 20, 'b');
    // A copy of its own: a reader's late request may still be answered
    // after this body's locals are gone (the server stops at tear-down).
    const Running running = start([big](RequestServer::Exchange& exchange) {
        exchange.respond(exchange.path() == "/big"
                             ? big
                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + exchange.path());
    });
    // About twice the least pace, in small steps through a small window, so
    // that a reply never falls behind it even for a moment.
    const int tickMs = static_cast<int>(settings.writeTimeoutMs / 20);
    const size_t chunk = settings.writeProgressBytes / 10;
    PacedReaders readers(
        static_cast<size_t>(sources * perSource),
        [&](size_t i) {
            const int fd = connectFrom(10 + static_cast<int>(i) / perSource, static_cast<int>(chunk));
            sendAll(fd, "GET /big HTTP/1.1\r\n\r\n");
            // Until its reply is going out (or it is refused).
            pollfd begun{fd, POLLIN, 0};
            ::poll(&begun, 1, 20000);
            return fd;
        },
        chunk, tickMs);
    // Their pace is known once each has taken a step.
    ASSERT_TRUE(readers.eachTook(settings.writeProgressBytes));
    const std::string answered = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p";
    int refused = 0;
    // Within the connect rate of one address.
    const int newcomers = full ? 100 : 10;
    for (int i = 0; i < newcomers; ++i) {
        refused += roundTripFrom(5, "GET /p HTTP/1.1\r\n\r\n") != answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(full ? 100 : 200));
    }
    EXPECT_EQ(0, refused) << "of " << newcomers;
    EXPECT_GE(readers.ended(), 1);
}

// Requests of strangers that sent them and ended their side (or left: the
// two look alike), one per address, waiting behind a busy worker: a
// request of a client still there comes before them, so they neither take
// its place in a full queue nor count in the wait it is refused for.
TEST_F(RequestServerStrangersTest, RequestsOfClientsThatEndedTheirSideLeaveTheQueueToOthers) {
    struct Case {
        const char* what;
        size_t queueLimit;
        uint64_t queueWaitMs;
        int ended;
    };
    // Each handler takes 400 ms of late.
    const std::vector<Case> cases = {
        {"a full queue", 2, 5000, 2},
        {"the expected wait", 32, 1400, 3},
    };
    ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0.6/32", "dev", "lo"}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings.workers = 1;
        settings.queueLimit = c.queueLimit;
        settings.queueWaitMs = c.queueWaitMs;
        settings.priorityPaths = {"/probe"};
        const Running running = start([&](RequestServer::Exchange& exchange) {
            if (exchange.path() == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(400));
            if (exchange.path() == "/held") gate.hold();
            exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(exchange.path().size()) +
                             "\r\n\r\n" + exchange.path());
        });
        ASSERT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/slow",
                  roundTripFrom(2, "GET /slow HTTP/1.1\r\n\r\n"));
        const int held = connectFrom(2);
        sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }, 10000));
        std::vector<int> ended;
        for (int i = 0; i < c.ended; ++i) {
            ended.push_back(connectFrom(3 + i));
            sendAll(ended.back(), "GET /ended HTTP/1.1\r\n\r\n");
            ::shutdown(ended.back(), SHUT_WR);
        }
        // The priority lane's request is read after the others.
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/probe",
                  roundTripFrom(2, "GET /probe HTTP/1.1\r\n\r\n"));
        const int phone = connectFrom(3 + c.ended);
        sendAll(phone, "GET /phone HTTP/1.1\r\n\r\n");
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/probe",
                  roundTripFrom(2, "GET /probe HTTP/1.1\r\n\r\n"));
        gate.open();
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n/held", readAll(held));
        EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/phone", readAll(phone));
        int answered = 0;
        for (const int fd : ended) {
            answered += readAll(fd) == "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n/ended";
            ::close(fd);
        }
        EXPECT_GE(answered, c.ended - 1);
        for (const int fd : {held, phone}) ::close(fd);
    }
}

// Every place held by strangers of one place each taking their replies
// just above the least pace, and a phone's long download taken far faster
// that began before theirs: newcomers from addresses holding no place each
// come in, and the slowest readers give way to them, not the phone.
TEST_F(RequestServerStrangersTest, NewcomersFromFreshAddressesLeaveAFastDownloadWhole) {
    settings.maxConnections = 4;
    settings.connectionsPerSource = 1;
    settings.writeTimeoutMs = 1000;
    settings.writeProgressBytes = 16384;
    for (int i = 10; i <= 16; ++i)
        ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0." + std::to_string(i) + "/32", "dev", "lo"}));
    const std::string big(1 << 20, 'b');
    // A copy of its own: a reader's late request may still be answered
    // after this body's locals are gone (the server stops at tear-down).
    const Running running = start([big](RequestServer::Exchange& exchange) {
        exchange.respond(exchange.path() == "/big"
                             ? big
                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + exchange.path());
    });
    const size_t chunk = settings.writeProgressBytes / 10;
    const int phone = connectFrom(2, static_cast<int>(chunk));
    sendAll(phone, "GET /big HTTP/1.1\r\n\r\n");
    awaitAnswer(phone);
    // Some twenty times the least pace: 1 MiB in some 3 s.
    size_t phoneTook = 0;
    std::thread reader([&] { phoneTook = readSteadily(phone, 16384, 50); });
    // Twice the least pace, from 10.9.0.3 to 10.9.0.5.
    PacedReaders readers(
        3,
        [&](size_t i) {
            const int fd = connectFrom(3 + static_cast<int>(i), static_cast<int>(chunk));
            sendAll(fd, "GET /big HTTP/1.1\r\n\r\n");
            pollfd begun{fd, POLLIN, 0};
            ::poll(&begun, 1, 20000);
            return fd;
        },
        chunk, static_cast<int>(settings.writeTimeoutMs / 20));
    // Their pace is known once each has taken a step.
    ASSERT_TRUE(readers.eachTook(settings.writeProgressBytes));
    const std::string answered = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p";
    int refused = 0;
    for (int i = 10; i <= 16; ++i) {
        refused += roundTripFrom(i, "GET /p HTTP/1.1\r\n\r\n") != answered;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(0, refused);
    EXPECT_GE(readers.ended(), 1);
    reader.join();
    EXPECT_EQ(big.size(), phoneTook);
    ::close(phone);
}

// Every place held by strangers whose requests wait for a worker: a known
// newcomer (the machine's own, a paired device) takes the place of one of
// them, of the stranger holding most places, whose request is answered
// 503; a stranger finds none and is refused.
TEST_F(RequestServerStrangersTest, StrangersWaitingRequestsMakeRoomForKnownNewcomers) {
    ASSERT_TRUE(lan.ip({"addr", "add", "10.9.0.6/32", "dev", "lo"}));
    settings.maxConnections = 4;
    settings.workers = 2;
    settings.paired = [](uint32_t address) { return address == 0x0A090006; };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() == "/held") gate.hold();
        exchange.respond(ok);
    });
    struct Case {
        const char* what;
        // 0 the machine's own, n 10.9.0.n.
        int newcomer;
        bool answered;
    };
    for (const Case& c : {Case{"the machine's own", 0, true}, Case{"a paired device", 6, true},
                          Case{"a stranger", 5, false}}) {
        SCOPED_TRACE(c.what);
        gate.reset();
        // The strangers' one worker is held; three requests wait, two of
        // them of 10.9.0.3: every place is taken.
        const int held = connectFrom(2);
        sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }));
        std::vector<int> waiting;
        for (const int stranger : {3, 3, 4}) {
            waiting.push_back(connectFrom(stranger));
            sendAll(waiting.back(), "GET /held HTTP/1.1\r\n\r\n");
        }
        // Read by the loop in the order they connect (one listener's queue:
        // the machine's own comes from loopback to the LAN address): the
        // last is in line once the known newcomer's priority does not
        // matter yet.
        const int newcomer = c.newcomer ? connectFrom(c.newcomer) : connectFromAddress(INADDR_LOOPBACK);
        sendAll(newcomer, "GET /new HTTP/1.1\r\n\r\n");
        EXPECT_EQ(c.answered ? ok : RequestServer::busyReply(), readAll(newcomer));
        ::close(newcomer);
        gate.open();
        EXPECT_EQ(ok, readAll(held));
        std::vector<std::string> answers;
        for (const int fd : waiting) {
            answers.push_back(readAll(fd));
            ::close(fd);
        }
        ::close(held);
        const int refused =
            static_cast<int>(std::count(answers.begin(), answers.end(), RequestServer::busyReply()));
        EXPECT_EQ(c.answered ? 1 : 0, refused);
        EXPECT_EQ(ok, answers[2]) << "10.9.0.4 holds fewer places";
    }
}

// A client whose reply has begun and who pauses before it reads on (its
// reading thread not yet running, a moment's stall) is judged on its pace
// once it has taken a step, not on its first pause: with every place taken
// by it and a steady reader that shows its pace, a newcomer holding no
// place takes the reader's place, and the pausing client gets all of its
// reply.
TEST_F(RequestServerStrangersTest, AClientsFirstPauseIsNotItsPace) {
    settings.maxConnections = 2;
    settings.connectionsPerSource = 1;
    settings.writeTimeoutMs = 6000;
    settings.writeProgressBytes = 16384;
    const std::string big(1 << 20, 'b');
    const Running running = start([big](RequestServer::Exchange& exchange) {
        exchange.respond(exchange.path() == "/big"
                             ? big
                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + exchange.path());
    });
    const size_t chunk = 1638;
    // Four times the least pace: a step in 1.5 s.
    PacedReaders reader(
        1,
        [&](size_t) {
            const int fd = connectFrom(3, static_cast<int>(chunk));
            sendAll(fd, "GET /big HTTP/1.1\r\n\r\n");
            pollfd begun{fd, POLLIN, 0};
            ::poll(&begun, 1, 20000);
            return fd;
        },
        chunk, 150);
    ASSERT_TRUE(reader.eachTook(settings.writeProgressBytes));
    const int pausing = connectFrom(2, static_cast<int>(chunk));
    sendAll(pausing, "GET /big HTTP/1.1\r\n\r\n");
    awaitAnswer(pausing);
    // Its pause, within an eighth of the least pace's interval: long enough
    // that what it took so far, drawn out, is slower than the reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p", roundTripFrom(4, "GET /p HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(big.size(), readToTheEnd(pausing).size());
    ::close(pausing);
    EXPECT_TRUE(test::waitFor([&] { return reader.ended() >= 1; }));
}

// Each source is charged the processor time its handlers take: of two
// strangers with a request waiting each and none running, the one whose
// handlers cost least of late is served first, though the other has waited
// longer.
TEST_F(RequestServerStrangersTest, TheSourceThatCostLeastIsServedFirst) {
    settings.workers = 2;
    std::mutex mutex;
    std::vector<std::string> order;
    const Running running = start([&](RequestServer::Exchange& exchange) {
        // Some 200 ms of the processor.
        if (exchange.path() == "/heavy") burnProcessor(200000);
        if (exchange.path() == "/held") gate.hold();
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(exchange.path() + "@" + std::to_string(exchange.remoteIp() & 0xFF));
        }
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ASSERT_EQ(ok, roundTripFrom(2, "GET /heavy HTTP/1.1\r\n\r\n"));
    ASSERT_EQ(ok, roundTripFrom(3, "GET /light HTTP/1.1\r\n\r\n"));
    // The strangers' one worker held by a third.
    const int held = connectFrom(4);
    sendAll(held, "GET /held HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(test::waitFor([&] { return gate.held() == 1; }));
    const int costly = connectFrom(2);
    sendAll(costly, "GET /next HTTP/1.1\r\n\r\n");
    // Read by the loop before the cheap one: the priority lane is not
    // used here, so the known client's request stands for the wait.
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    const int cheap = connectFrom(3);
    sendAll(cheap, "GET /next HTTP/1.1\r\n\r\n");
    EXPECT_EQ(ok, roundTrip(port, "GET /own HTTP/1.1\r\n\r\n"));
    gate.open();
    for (const int fd : {held, costly, cheap}) {
        EXPECT_EQ(ok, readAll(fd));
        ::close(fd);
    }
    std::lock_guard<std::mutex> lock(mutex);
    const auto at = [&](const std::string& what) {
        return std::find(order.begin(), order.end(), what) - order.begin();
    };
    EXPECT_LT(at("/next@3"), at("/next@2"));
}

// Strangers whose requests cost much (the processor time of their handlers)
// never have the strangers' last worker: with three of them, two run such
// requests at most, and a stranger whose requests cost little is served at
// once beside them. What is much is judged against the processor time
// handlers take, not their time from start to answer: on a starved machine
// (here: handlers that wait as long again beside their processor time) a
// costly handler takes longer still, and a costly source is not light for
// it.
TEST_F(RequestServerStrangersTest, StrangersCostlyRequestsLeaveACheapOneAWorker) {
    settings.workers = 4;
    settings.cores = settings.workers;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const int waitMs : {0, 400}) {
        SCOPED_TRACE(waitMs);
        const Running running = start([&](RequestServer::Exchange& exchange) {
            if (exchange.path() == "/burn") {
                burnProcessor(200000);
                std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            }
            if (exchange.path() == "/held") gate.hold();
            exchange.respond(ok);
        });
        // What each source's requests cost is known: 10.9.0.2 to .4 costly,
        // 10.9.0.5 cheap.
        for (const int costly : {2, 3, 4}) ASSERT_EQ(ok, roundTripFrom(costly, "GET /burn HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(ok, roundTripFrom(5, "GET /cheap HTTP/1.1\r\n\r\n"));
        std::vector<int> held;
        for (const int costly : {2, 3, 4}) {
            held.push_back(connectFrom(costly));
            sendAll(held.back(), "GET /held HTTP/1.1\r\n\r\n");
        }
        // Two held, the third waiting: it would be held by now if a worker
        // had taken it.
        ASSERT_TRUE(test::waitFor([&] { return gate.held() >= 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(2, gate.held());
        expectCheapAnsweredBesideHeld(5, held, ok, "the cheap request waited for a costly one");
    }
}

// The strangers' last worker, left to a light source, is one a light
// stranger's request has at once, or as soon as the light source that has
// it for now lets it go (the stranger's own last handler, working on after
// its answer): a costlier source's request that waits for another worker,
// long past the queue's wait, is not ahead of it, though that source cost
// less in all of late.
TEST_F(RequestServerStrangersTest, ALightStrangerHasTheLastWorkerPastACostlyOneWaitingLong) {
    settings.workers = 4;
    settings.cores = settings.workers;
    settings.queueWaitMs = 500;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const bool laneHeld : {false, true}) {
        SCOPED_TRACE(laneHeld ? "the lane held by its last handler" : "the lane free");
        const Running running = start([&](RequestServer::Exchange& exchange) {
            const std::string& path = exchange.path();
            if (path == "/held") gate.hold();
            burnProcessor(path == "/cheap"    ? 10000
                          : path == "/medium" ? 100000
                          : path == "/burn"   ? 200000
                                              : 0);
            exchange.respond(ok);
            // What is left to do once the answer is out (freeing what it
            // built).
            if (path == "/tidy") secondGate.hold();
        });
        // 10.9.0.5 light though it cost most in all (30 requests of 10 ms),
        // 10.9.0.4 not light (one of 100 ms), 10.9.0.2 and .3 costly.
        for (int i = 0; i < 30; ++i) ASSERT_EQ(ok, roundTripFrom(5, "GET /cheap HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(ok, roundTripFrom(4, "GET /medium HTTP/1.1\r\n\r\n"));
        for (const int costly : {2, 3}) ASSERT_EQ(ok, roundTripFrom(costly, "GET /burn HTTP/1.1\r\n\r\n"));
        std::vector<int> held;
        for (const int costly : {2, 3}) {
            held.push_back(connectFrom(costly));
            sendAll(held.back(), "GET /held HTTP/1.1\r\n\r\n");
        }
        ASSERT_TRUE(test::waitFor([&] { return gate.held() == 2; }));
        held.push_back(connectFrom(4));
        sendAll(held.back(), "GET /held HTTP/1.1\r\n\r\n");
        if (laneHeld) {
            // Its answer is out; its handler still has the last worker.
            ASSERT_EQ(ok, roundTripFrom(5, "GET /tidy HTTP/1.1\r\n\r\n"));
            ASSERT_TRUE(test::waitFor([&] { return secondGate.held() == 1; }));
        }
        // Past the queue's wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * settings.queueWaitMs));
        EXPECT_EQ(2, gate.held());
        const int next = connectFrom(5);
        sendAll(next, "GET /cheap HTTP/1.1\r\n\r\n");
        if (laneHeld) {
            // Neither answered nor refused while the lane is held.
            pollfd answered{next, POLLIN, 0};
            EXPECT_EQ(0, ::poll(&answered, 1, 300));
            secondGate.open();
        }
        EXPECT_EQ(ok, readAll(next));
        ::close(next);
        EXPECT_EQ(2, gate.held());
        gate.open();
        for (const int fd : held) {
            EXPECT_EQ(ok, readAll(fd));
            ::close(fd);
        }
    }
}

// Strangers that hide a costly request among many cheap ones (their
// average low) are not light: while two of them have the workers any
// stranger may have, a third one's request waits rather than take the one
// left to light sources, which a stranger asking one cheap request at a
// time has while the others are still held.
TEST_F(RequestServerStrangersTest, CostlyRequestsAmongCheapOnesLeaveTheLightWorkerToALightStranger) {
    settings.workers = 4;
    settings.cores = settings.workers;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const Running running = start([&](RequestServer::Exchange& exchange) {
        const std::string& path = exchange.path();
        if (path == "/held") gate.hold();
        burnProcessor(path == "/cheap" ? 2000 : path == "/burn" ? 200000 : 0);
        exchange.respond(ok);
    });
    // 10.9.0.2 to .4: twenty cheap requests and one costly each, the costly
    // ones last (on average some 11 ms each, under half what a handler
    // takes of late then: light by their mean alone); 10.9.0.5 cheap
    // requests only.
    const std::vector<int> mixers{2, 3, 4};
    for (const int mixer : mixers)
        for (int i = 0; i < 20; ++i) ASSERT_EQ(ok, roundTripFrom(mixer, "GET /cheap HTTP/1.1\r\n\r\n"));
    for (int i = 0; i < 10; ++i) ASSERT_EQ(ok, roundTripFrom(5, "GET /cheap HTTP/1.1\r\n\r\n"));
    for (const int mixer : mixers) ASSERT_EQ(ok, roundTripFrom(mixer, "GET /burn HTTP/1.1\r\n\r\n"));
    std::vector<int> held;
    for (const int mixer : mixers) {
        held.push_back(connectFrom(mixer));
        sendAll(held.back(), "GET /held HTTP/1.1\r\n\r\n");
        if (held.size() == 2) {
            ASSERT_TRUE(test::waitFor([&] { return gate.held() == 2; }));
        }
    }
    // The third would be held by now had a worker taken it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(2, gate.held()) << "a mixer's request took the worker left to light sources";
    expectCheapAnsweredBesideHeld(5, held, ok, "the light stranger waited for a mixer's request");
}

// A full table whose connections have their requests in, unread (accepted
// in the pass that takes the newcomers): a connection with a request is
// answered or kept, never reset to make room, however many of them the
// loop reads before a newcomer finds a place; past those reads the one that
// gives way is answered 503.
TEST_F(RequestServerStrangersTest, ConnectionsWithUnreadRequestsAreNeverResetToMakeRoom) {
    settings.workers = 1;
    settings.maxConnections = 24;
    settings.connectionsPerSource = 8;
    settings.queueLimit = 64;
    settings.queueWaitMs = 0;
    // The newcomers' requests have a worker of their own.
    settings.priorityPaths = {"/n"};
    const Running running = start([&](RequestServer::Exchange& exchange) {
        if (exchange.path() != "/n") gate.hold();
        exchange.respond("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    // The loop held on a refusal while every other client connects and
    // sends its request: it accepts them all in one pass, then reads.
    test::ScopedHoldingSink slowLog("Requests refused");
    const int refused = connectFrom(1);
    sendAll(refused, "GET / SPDY/3\r\n\r\n");
    ASSERT_TRUE(slowLog.waitHeld());
    std::vector<int> placed;
    for (int i = 0; i < 23; ++i) {
        placed.push_back(connectFrom(2 + i % 3));
        sendAll(placed.back(), "GET /p HTTP/1.1\r\n\r\n");
    }
    std::vector<int> newcomers;
    for (int i = 0; i < 3; ++i) {
        newcomers.push_back(connectFrom(5));
        sendAll(newcomers.back(), "GET /n HTTP/1.1\r\n\r\n");
    }
    slowLog.release();
    // Every newcomer answered while the others' handlers are held.
    for (const int fd : newcomers) {
        pollfd answered{fd, POLLIN, 0};
        EXPECT_EQ(1, ::poll(&answered, 1, test::kHangMs));
    }
    gate.open();
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    for (const int fd : placed) {
        const std::string answer = readAll(fd);
        EXPECT_TRUE(answer == ok || answer == RequestServer::busyReply()) << "[" << answer << "]";
        ::close(fd);
    }
    for (const int fd : newcomers) {
        const std::string answer = readAll(fd);
        EXPECT_TRUE(answer == ok || answer == RequestServer::busyReply()) << "[" << answer << "]";
        ::close(fd);
    }
    ::close(refused);
}

// A client that has taken its whole reply and closed frees its place at
// once, though the system has yet to hear that the server's own end (its
// FIN, here dropped on the way) came: the end is no byte of the reply.
TEST_F(RequestServerStrangersTest, AClientThatTookItsReplyAndClosedFreesItsPlaceAtOnce) {
    settings.connectionsPerSource = 1;
    settings.writeTimeoutMs = 10000;
    const Running running = start();
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/a";
    const int fd = connectFrom(2);
    sockaddr_in client{};
    socklen_t length = sizeof client;
    ASSERT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&client), &length));
    // The server's end to this client alone, with no byte of the reply in
    // it.
    ASSERT_TRUE(lan.run({"nft", "add", "table", "inet", "zvfin"}));
    ASSERT_TRUE(
        lan.run({"nft", "add", "chain", "inet", "zvfin", "out", "{ type filter hook output priority 0 ; }"}));
    ASSERT_TRUE(lan.run({"nft",  "add",    "rule",
                         "inet", "zvfin",  "out",
                         "tcp",  "sport",  std::to_string(port),
                         "tcp",  "dport",  std::to_string(ntohs(client.sin_port)),
                         "tcp",  "flags",  "&",
                         "fin",  "==",     "fin",
                         "ip",   "length", "<",
                         "100",  "drop"}));
    sendAll(fd, "GET /a HTTP/1.1\r\n\r\n");
    std::string taken(reply.size(), 0);
    ASSERT_EQ(static_cast<ssize_t>(reply.size()), ::recv(fd, &taken[0], taken.size(), MSG_WAITALL));
    EXPECT_EQ(reply, taken);
    ::close(fd);
    // Its source's one place: free well within the least pace's interval.
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(test::waitFor(
        [&] { return roundTripFrom(2, "GET /b HTTP/1.1\r\n\r\n").find("200 OK") != std::string::npos; },
        static_cast<int>(settings.writeTimeoutMs / 4)))
        << test::msSince(closed) << " ms";
}

// The machine's own client's reply, fallen behind the least pace while
// every untaken byte is held, never gives way to a stranger's new reply:
// the stranger is refused 503; the machine's own next reply makes room.
TEST_F(RequestServerStrangersTest, AKnownClientsReplyNeverGivesWayToAStrangersBytes) {
    settings.outputBytesInTotal = 4 << 20;
    settings.writeTimeoutMs = 1000;
    const std::string reply(4 << 20, 'r');
    const Running running = start([&](RequestServer::Exchange& exchange) { exchange.respond(reply); });
    const int stalled = quorvex::test::connectLoopback(port, INADDR_LOOPBACK, 4096);
    sendAll(stalled, "GET /own HTTP/1.1\r\n\r\n");
    awaitAnswer(stalled);
    // Behind once the slack (a tenth of the interval) is over; a stranger
    // asking meanwhile and after is refused, and the stalled reply kept.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RequestServer::busyReply(), roundTripFrom(2, "GET /s HTTP/1.1\r\n\r\n")) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(resetWithin(stalled, 0));
    EXPECT_EQ(reply.size(), roundTrip(port, "GET /own2 HTTP/1.1\r\n\r\n").size());
    ::close(stalled);
}

// Strangers' connects pile up in the network listener's queue while every
// place is taken by their replies going out: each newcomer costs the loop
// a look at every connection. The machine's own client, on its listener
// of its own, is served beside that queue, not after it, within the kit's
// bound or ten times its own longest round trip just before the flood
// (measured in the same run); and the queue is still there when it is.
TEST_F(RequestServerStrangersTest, AConnectFloodInTheQueueKeepsTheMachinesOwnClientWaitingNoLonger) {
    constexpr int kHolders = 200;
    constexpr int kFlood = 2000;
    rlimit descriptors{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &descriptors));
    const rlim_t wanted = 2 * (kHolders + kFlood) + 256;
    if (descriptors.rlim_max < wanted) GTEST_SKIP() << "the descriptor limit is below " << wanted;
    rlimit raised = descriptors;
    raised.rlim_cur = std::max(descriptors.rlim_cur, wanted);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    settings.maxConnections = kHolders;
    // Every newcomer of theirs asks for room, none is refused by its count
    // or its rate, and no reply falls behind the least pace meanwhile.
    settings.connectionsPerSource = kHolders;
    settings.connectsPerSecondPerSource = 0;
    settings.writeTimeoutMs = 120000;
    const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b');
    const Running running = start([&](RequestServer::Exchange& exchange) {
        exchange.respond(exchange.path() == "/big"
                             ? big
                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + exchange.path());
    });
    std::vector<int> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(connectFrom(2 + i % 4, 4096));
        sendAll(holders.back(), "GET /big HTTP/1.1\r\n\r\n");
        awaitAnswer(holders.back());
    }
    const std::string own = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/o";
    // In ms.
    const auto timedRoundTrip = [&] {
        const auto begun = std::chrono::steady_clock::now();
        EXPECT_EQ(own, roundTrip(port, "GET /o HTTP/1.1\r\n\r\n"));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun)
            .count();
    };
    int64_t reference = 0;
    for (int i = 0; i < 5; ++i) reference = std::max<int64_t>(reference, timedRoundTrip());
    const int64_t bound = std::max<int64_t>(1000, 10 * reference);
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) flood.push_back(connectFrom(2 + i % 4));
    const auto took = timedRoundTrip();
    int unanswered = 0;
    for (const int fd : flood) {
        pollfd answered{fd, POLLIN, 0};
        unanswered += ::poll(&answered, 1, 0) == 0;
    }
    EXPECT_LT(took, bound) << "ms, the longest of five before the flood " << reference << " ms";
    EXPECT_GT(unanswered, 0) << "the flood was over before the machine's own client asked";
    for (const int fd : flood) ::close(fd);
    for (const int fd : holders) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
}

// A poll that fails (here: more descriptors watched than the process may
// have) does not end the loop for good: it is logged, strangers'
// connections give way until the rest fit, and once the limit is back the
// server answers again.
TEST_F(RequestServerStrangersTest, APollThatFailsIsLoggedAndTheLoopGoesOn) {
    test::ScopedRecordingSink log;
    const Running running = start();
    std::vector<int> slow;
    for (int i = 0; i < 12; ++i) {
        slow.push_back(connectFrom(2 + i % 4));
        sendAll(slow.back(), "GET /slow HTTP/1.1\r\n");
    }
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n/p";
    ASSERT_EQ(ok, roundTrip(port, "GET /p HTTP/1.1\r\n\r\n"));
    // A refusal logged before the limit is lowered: the sanitizers' type
    // checks need a descriptor the first time a log record reaches the sink.
    roundTrip(port, "BAD\r\n\r\n");
    ASSERT_TRUE(log->waitForText("Requests refused, malformed or too large: 1"));
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit lowered = saved;
    lowered.rlim_cur = 8;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
    // A byte more of a slow head wakes the loop into a poll of them all.
    sendAll(slow.front(), "X");
    const bool logged = test::waitFor([&] {
        for (const std::string& text : log->texts(TRACE_NETWORK))
            if (text.rfind("Loop passes whose poll failed", 0) == 0) return true;
        return false;
    });
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(logged) << log->lines();
    EXPECT_EQ(ok, roundTrip(port, "GET /p HTTP/1.1\r\n\r\n"));
    int closed = 0;
    for (const int fd : slow) {
        closed += closedSilently(fd, 0) || resetWithin(fd, 0);
        ::close(fd);
    }
    EXPECT_GT(closed, 0);
}

}  // namespace
}  // namespace net
}  // namespace quorvex
