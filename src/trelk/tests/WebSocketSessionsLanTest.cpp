// The REST port's WebSocket sessions as a hostile home LAN reaches them: the
// TV in a network namespace of its own; a phone (the python3-websockets
// client) and a stranger who never pairs (websocket_stranger.py, raw
// sockets) in another, joined by a veth link. Whatever the stranger does
// with valid sessions, the phone's pings are answered at once.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Configuration.h"
#include "HeapUse.h"
#include "LogRecorder.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TraceArea.h"
#include "TrelkRestServer.h"
#include "WaitFor.h"

namespace quorvex {
namespace trelk {
namespace {

const char kSessionsTv[] = "10.79.0.1";
const char kPhoneAddress[] = "10.79.0.2";
// The stranger's addresses.
const std::vector<std::string> kStrangerAddresses = {"10.79.0.10", "10.79.0.11", "10.79.0.12", "10.79.0.13",
                                                     "10.79.0.14", "10.79.0.15", "10.79.0.16", "10.79.0.17"};
// The goal for the phone's pong is 100 ms; the bound asserted is ten times
// it, for two cores under the slowest sanitizer.
constexpr int64_t kPhonePongBoundUs = 1000000;

bool churnLongRun() {
    return std::getenv("ZV_LONG_TESTS") && std::string(std::getenv("ZV_LONG_TESTS")) == "1";
}

// Descriptors this process holds.
int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count - 1;  // the listing's own
}

// "pongs LONGEST MEDIAN" in microseconds; -1 for anything else.
struct PongWaits {
    int64_t longest = -1;
    int64_t median = -1;
};

PongWaits pongWaits(const std::string& answer) {
    PongWaits p;
    std::istringstream in(answer);
    std::string word;
    if (!(in >> word) || word != "pongs" || !(in >> p.longest >> p.median)) p = PongWaits();
    return p;
}

class WebSocketSessionsLanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(tv.create(&why)) << why;
        ASSERT_TRUE(lan.create(&why)) << why;
        ASSERT_TRUE(
            tv.link("v0", std::string(kSessionsTv) + "/24", lan, "v1", std::string(kPhoneAddress) + "/24"));
        for (const std::string& address : kStrangerAddresses)
            ASSERT_TRUE(lan.ip({"addr", "add", address + "/24", "dev", "v1"}));
        // The server's threads and sockets are made in the TV's namespace.
        inside = std::make_unique<test::NetNamespace::Enter>(tv);
        ASSERT_TRUE(inside->ok());
        m_savedConfigFile = base::Configuration::configFile;
        base::Configuration::configFile =
            dir.write("config.xml", std::string("<config_root><trelk_rest_port>") + kSessionsTv +
                                        ":0</trelk_rest_port></config_root>");
        server = std::make_unique<TrelkRestServer>();
        ASSERT_TRUE(server->start(9080));
        port = server->port();
        url = std::string("ws://") + kSessionsTv + ":" + std::to_string(port) + "/";
        ASSERT_TRUE(stranger.launch({"ip", "netns", "exec", lan.name(), ZV_PYTHON3,
                                     test::sourcePath("tests/peers/websocket_stranger.py"), kSessionsTv,
                                     std::to_string(port)}));
    }
    void TearDown() override {
        stranger.stop();
        phone.reset();
        if (server) server->stop();
        server.reset();
        if (inside) base::Configuration::configFile = m_savedConfigFile;
        inside.reset();
    }
    // A phone on the LAN's first address, its session open.
    std::unique_ptr<test::PeerProcess> openPhone() {
        auto peer = std::make_unique<test::PeerProcess>();
        EXPECT_TRUE(peer->launch({"ip", "netns", "exec", lan.name(), ZV_PYTHON3,
                                  test::sourcePath("tests/peers/websocket_client.py")}));
        return peer;
    }
    // The phone's pings, reported.
    PongWaits phonePings(const char* during, int count = 20) {
        const std::string answer = phone->command("pings " + std::to_string(count), 60000);
        const PongWaits p = pongWaits(answer);
        std::printf("phone's pong while a stranger %s: median %.2f ms, longest %.2f ms (%s)\n", during,
                    p.median / 1000.0, p.longest / 1000.0, answer.c_str());
        return p;
    }

    test::NetNamespace tv;
    test::NetNamespace lan;
    std::unique_ptr<test::NetNamespace::Enter> inside;
    test::TempDir dir;
    std::unique_ptr<TrelkRestServer> server;
    int port = 0;
    std::string url;
    test::PeerProcess stranger;
    std::unique_ptr<test::PeerProcess> phone;

private:
    std::string m_savedConfigFile;
};

// A stranger's session pings and never reads its pongs: no write waits for
// it, the phone's pings are answered at once, and the stranger, whose
// output stays unread, is cut off after a short deadline.
TEST_F(WebSocketSessionsLanTest, PingsAreAnsweredWhileAStrangerLeavesItsPongsUnread) {
    phone = openPhone();
    ASSERT_EQ("open trelk", phone->command("open " + url));
    const std::string stalling = stranger.command("stall " + kStrangerAddresses[0], 60000);
    ASSERT_EQ(0u, stalling.rfind("stalling ", 0)) << stalling;
    const PongWaits p = phonePings("leaves its pongs unread");
    ASSERT_GE(p.longest, 0);
    RecordProperty("stalled_pong_us_longest", static_cast<int>(p.longest));
    EXPECT_LT(p.longest, kPhonePongBoundUs);
    const auto begun = std::chrono::steady_clock::now();
    const std::string ended = stranger.command("ended 60", 70000);
    EXPECT_EQ(0u, ended.rfind("ended ", 0)) << ended;
    std::printf("the stalled stranger was cut off %lld ms after it stopped reading\n",
                static_cast<long long>(test::msSince(begun)));
    EXPECT_EQ("pongs", phone->command("pings 3").substr(0, 5)) << "the phone's session stays";
}

// A stranger opens session after session from one address and never
// answers the close of the one each replaces: every upgrade is taken, the
// phone still gets its session and its pongs, and the TV's descriptors and
// heap stay flat however many sessions pass.
TEST_F(WebSocketSessionsLanTest, ChurnOfReplacedSessionsLeavesThePhoneItsSessionAndTheTvFlat) {
    const int count = churnLongRun() ? 3000 : 150;
    // Within the request server's connect rate for one address (20 a
    // second): faster connects are answered 503 at once, which the request
    // server's own tests show; here every replacing session is taken.
    const std::string rate = "18";
    phone = openPhone();
    const int before = openDescriptorCount();
    std::atomic<bool> sampling{true};
    std::atomic<int> peak{before};
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max(peak.load(), openDescriptorCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string opened, churned;
    PongWaits p;
    const test::HeapUse heap = test::heapUseDuring([&] {
        ASSERT_EQ("churning",
                  stranger.command(
                      "churn " + kStrangerAddresses[0] + " " + std::to_string(count) + " " + rate, 30000));
        // The phone comes once the stranger's sessions have piled up.
        ASSERT_TRUE(test::waitFor(
            [&] {
                std::istringstream in(stranger.command("progress"));
                std::string word;
                int done = 0;
                return (in >> word >> done) && done >= 40;
            },
            60000));
        opened = phone->command("open " + url);
        if (opened == "open trelk") p = phonePings("churns replaced sessions", 10);
        churned = stranger.command("churned", 1200000);
        // Every replaced session has ended once the stranger lets go.
        EXPECT_EQ("released", stranger.command("release", 60000));
        test::waitFor([&] { return openDescriptorCount() <= before + 1; }, 30000);
    });
    sampling = false;
    sampler.join();
    std::printf("%s; descriptors %d before, %d at most, %d after; heap %lld bytes at most, %lld after\n",
                churned.c_str(), before, peak.load(), openDescriptorCount(),
                static_cast<long long>(heap.peak), static_cast<long long>(heap.end));
    EXPECT_EQ("open trelk", opened) << "the phone is not refused for the stranger's closing sessions";
    EXPECT_EQ(0u, churned.rfind("churned " + std::to_string(count) + " 0 ", 0))
        << churned << ": a replacing session is always taken";
    ASSERT_GE(p.longest, 0);
    RecordProperty("churn_pong_us_longest", static_cast<int>(p.longest));
    EXPECT_LT(p.longest, kPhonePongBoundUs);
    // The stranger's open and closing sessions and its connections to the
    // REST port are counted to its address.
    EXPECT_LE(peak.load(), before + 16);
    EXPECT_LE(openDescriptorCount(), before + 1) << "the phone's session";
    if (test::heapUseCounted()) {
        EXPECT_LT(heap.peak, 16 << 20);
        EXPECT_LT(heap.end, 1 << 20);
    }
}

// Eight idle sessions from eight addresses fill the table: a newcomer is
// refused while they are fresh, and once they have been quiet for a while
// it takes the place of the idlest; the phone's pings are then answered.
TEST_F(WebSocketSessionsLanTest, IdleSessionsFromEightAddressesGiveWayToThePhone) {
    std::string addresses;
    for (const std::string& address : kStrangerAddresses) addresses += " " + address;
    ASSERT_EQ("idle 8 0", stranger.command("idle" + addresses, 60000));
    phone = openPhone();
    const auto begun = std::chrono::steady_clock::now();
    std::string opened;
    ASSERT_TRUE(test::waitFor(
        [&] {
            opened = phone->command("open " + url, 20000);
            return opened == "open trelk";
        },
        90000))
        << opened;
    std::printf("the phone got its session %lld ms after eight idle ones filled the table\n",
                static_cast<long long>(test::msSince(begun)));
    const PongWaits p = phonePings("holds idle sessions from eight addresses");
    ASSERT_GE(p.longest, 0);
    RecordProperty("idle_pong_us_longest", static_cast<int>(p.longest));
    EXPECT_LT(p.longest, kPhonePongBoundUs);
    int closed = 0;
    for (const std::string& address : kStrangerAddresses) {
        const std::string state = stranger.command("closed " + address);
        closed += state == "closed 1001";
        EXPECT_TRUE(state == "open" || state == "closed 1001") << address << ": " << state;
    }
    EXPECT_EQ(1, closed) << "the idlest made room, no other";
}

// With no descriptor left, connections are refused at once (a spare one
// takes and closes them) instead of being retried in a busy loop: the
// process stays quiet, the phone's open session is served, the refusals are
// logged as a count, and once descriptors are free sessions open again.
TEST_F(WebSocketSessionsLanTest, RunningOutOfDescriptorsRefusesAtOnce) {
    test::ScopedRecordingSink logs;
    phone = openPhone();
    ASSERT_EQ("open trelk", phone->command("open " + url));
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(openDescriptorCount() + 32);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
    // The sanitizers' runtime needs descriptors of its own the first time it
    // checks the type of an object: the log's sinks are checked once here.
    base::Log::warn(TRACE_TRELK_MONGOOSE, "Filling the descriptor table");
    std::vector<int> filling;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filling.push_back(fd);
    const std::string held = stranger.command("hold " + kStrangerAddresses[0] + " 20", 30000);
    rusage start{}, end{};
    ::getrusage(RUSAGE_SELF, &start);
    const auto begun = std::chrono::steady_clock::now();
    // A measuring window: the CPU the process spends while the connections wait.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ::getrusage(RUSAGE_SELF, &end);
    const int64_t windowUs = test::msSince(begun) * 1000;
    auto us = [](const timeval& t) { return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_usec; };
    const int64_t cpuUs = us(end.ru_utime) - us(start.ru_utime) + us(end.ru_stime) - us(start.ru_stime);
    const PongWaits p = phonePings("holds connections while no descriptor is left", 10);
    for (const int fd : filling) ::close(fd);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
    std::printf("with no descriptor left: %s, the process used %.0f %% of a core\n", held.c_str(),
                100.0 * cpuUs / windowUs);
    EXPECT_EQ("held 20", held);
    EXPECT_LT(cpuUs, windowUs / 4) << "the accept loop spins";
    ASSERT_GE(p.longest, 0);
    RecordProperty("emfile_pong_us_longest", static_cast<int>(p.longest));
    EXPECT_LT(p.longest, kPhonePongBoundUs);
    bool counted = false;
    for (const std::string& text : logs->texts(TRACE_TRELK_MONGOOSE))
        counted = counted || text.rfind("Connections refused, no descriptor left: ", 0) == 0;
    EXPECT_TRUE(counted) << logs->lines();
    EXPECT_EQ("released", stranger.command("release"));
    auto second = openPhone();
    EXPECT_EQ("open trelk", second->command("open " + url)) << "descriptors again, sessions again";
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
