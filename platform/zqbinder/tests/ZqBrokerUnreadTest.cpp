// What the broker keeps because someone does not read it: replies a
// caller's thread never takes (large ones as the library sends them, in a
// sealed memory region), failure returns, requests waiting for a name
// that never comes, and names. Each is kept for the user that does not
// read, up to that user's bounds and the bound of all users together,
// while root's sessions and a root service built on the library answer at
// once, during the attack and after it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeapUse.h"
#include "WaitFor.h"
#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

const char kRootService[] = "root.echo";
const uid_t kNobody = 65534;
const Ms kPrompt{100};

// What this process (the broker's) holds through its descriptors: memory
// regions, and connections of users other than root.
struct Holdings {
    int64_t regionBytes = 0;
    int strangers = 0;
};
Holdings HeldByDescriptors() {
    Holdings held;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir("/proc/self/fd"), closedir);
    while (dirent* entry = listing ? readdir(listing.get()) : nullptr) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256] = {};
        struct stat node;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::strncmp(target, "/memfd:", 7) == 0 && stat(path.c_str(), &node) == 0)
            held.regionBytes += node.st_size;
        else if (getsockopt(std::atoi(entry->d_name), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
                 peer.uid != 0)
            ++held.strangers;
    }
    return held;
}

// A fresh session of root's that calls the root service: how long it took,
// or an hour when it failed.
Ms RootCallTakes() {
    const char* who = "root's call";
    const auto start = Clock::now();
    Process process;
    if (process.fd < 0) return RootFailed(who, "the open", errno, {}, start);
    Thread thread(process);
    const Returned found = thread.Call(0, 1, Str(Descriptor()) + Str(kRootService));
    Flat flat{};
    if (found.word != RET_REPLY || found.data.size() != sizeof flat)
        return RootFailed(who, "the service manager's lookup", found.error, found, start);
    std::memcpy(&flat, found.data.data(), sizeof flat);
    const Returned reply = thread.Call(flat.binder, 1, Int(7));
    if (reply.word != RET_REPLY || reply.data.substr(0, 4) != Int(7))
        return RootFailed(who, "the call to the root service", reply.error, reply, start);
    return std::chrono::duration_cast<Ms>(Clock::now() - start);
}

// The most the broker held while an attack went on, and how long root's
// sessions and calls took: while the attackers filled their bounds
// (connecting, sending) and once they held them.
struct Seen {
    int descriptors = 0;
    int64_t regionBytes = 0;
    std::vector<Ms> sessions;  // a session and a call to the service manager
    std::vector<Ms> calls;     // a session and a call to the root service
    void Sample() {
        descriptors = std::max(descriptors, OpenDescriptors(getpid()));
        regionBytes = std::max(regionBytes, HeldByDescriptors().regionBytes);
        sessions.push_back(RootSessionTakes());
        calls.push_back(RootCallTakes());
    }
};

// The median and the slowest of the times.
std::pair<Ms, Ms> Spread(std::vector<Ms> times) {
    if (times.empty()) return {Ms(0), Ms(0)};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

struct Attacked {
    Seen filling, holding;
    int Descriptors() const { return std::max(filling.descriptors, holding.descriptors); }
    int64_t RegionBytes() const { return std::max(filling.regionBytes, holding.regionBytes); }
    // While the bounds are held, root is typically answered within 100 ms;
    // it never waits on the attack (a second catches a hang). On a loaded
    // machine, within ten times what the same sessions and calls took
    // before the attack, when that is longer.
    void ExpectRootAnswered(const Seen& reference) const {
        const auto all = [](const Seen& seen) {
            std::vector<Ms> times = seen.sessions;
            times.insert(times.end(), seen.calls.begin(), seen.calls.end());
            return Spread(times);
        };
        const Ms goal = std::max(kPrompt, 10 * all(reference).first);
        const Ms bound = std::max(Ms(1000), 10 * all(reference).second);
        for (const std::vector<Ms>* times : {&holding.sessions, &holding.calls}) {
            EXPECT_FALSE(times->empty());
            EXPECT_LT(Spread(*times).first, goal);
        }
        for (const std::vector<Ms>* times :
             {&filling.sessions, &filling.calls, &holding.sessions, &holding.calls})
            EXPECT_LT(Spread(*times).second, bound);
    }
    void Print(const std::string& what, const std::string& line, int before,
               const quorvex::test::HeapUse& use) const {
        auto text = [](const std::vector<Ms>& times) {
            const auto spread = Spread(times);
            return std::to_string(spread.first.count()) + "/" + std::to_string(spread.second.count());
        };
        std::printf(
            "%s: %s; the broker held %d descriptors (%d before), %.1f MiB of regions, heap %.1f MiB at "
            "most, %.1f KiB left; root's session and call took %s and %s ms (median/slowest) while the "
            "attack filled its bounds, %s and %s ms while it held them\n",
            what.c_str(), line.c_str(), Descriptors(), before, RegionBytes() / 1048576.0,
            use.peak / 1048576.0, use.end / 1024.0, text(filling.sessions).c_str(),
            text(filling.calls).c_str(), text(holding.sessions).c_str(), text(holding.calls).c_str());
    }
};

class ZqBrokerUnread : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ZQ_SKIP_UNLESS_ROOT();
    }
};

// The broker on a thread of this process, and root's service built on the
// library in a process of its own.
class Scene {
public:
    explicit Scene(ZqBroker::Options options) : m_broker(Allowing(options)) {}
    void Start() {
        ASSERT_TRUE(m_broker.Start());
        ASSERT_TRUE(m_service.launch({quorvex::test::programPath("zqipc_peer"), "-zqbinder", kRootService}));
        std::string line;
        for (int lines = 0; lines < 20 && line != "ready"; ++lines) line = m_service.readLine(10000);
        ASSERT_EQ("ready", line);
        ASSERT_LT(RootCallTakes(), std::chrono::hours(1));
        before = OpenDescriptors(getpid());
        for (int i = 0; i < 20; ++i) reference.Sample();
    }
    // Runs the attackers (each a user and its client's arguments) until
    // each has printed its first line; those lines, and what was seen
    // meanwhile and for a while after. Root's sessions sample the broker
    // at a pace that leaves the attackers the broker's time (a loaded
    // machine under the race detector is slow enough); an attack that no
    // longer changes what the broker holds, nor says it still sends
    // ("sent N", not one of the lines returned), for the hang bound has
    // hung.
    std::vector<std::string> Attack(const std::vector<std::pair<uid_t, std::vector<std::string>>>& attackers,
                                    Attacked* seen) {
        std::vector<std::unique_ptr<quorvex::test::PeerProcess>> peers;
        for (const auto& attacker : attackers) {
            peers.push_back(std::make_unique<quorvex::test::PeerProcess>());
            EXPECT_TRUE(peers.back()->launchPythonAsUser(
                attacker.first, quorvex::test::sourcePath("tests/peers/zqbinder_client.py"),
                attacker.second));
        }
        std::vector<std::string> lines(peers.size());
        std::pair<int, int64_t> held{OpenDescriptors(getpid()), HeldByDescriptors().regionBytes};
        auto changed = Clock::now();
        for (size_t i = 0; i < peers.size();) {
            seen->filling.Sample();
            const std::pair<int, int64_t> now{OpenDescriptors(getpid()), HeldByDescriptors().regionBytes};
            if (now != held) {
                held = now;
                changed = Clock::now();
            }
            const std::string line = peers[i]->readLine(50);
            if (line.rfind("sent ", 0) == 0)
                changed = Clock::now();
            else if (!line.empty())
                lines[i++] = line;
            else if (Clock::now() - changed > Ms(quorvex::test::kHangMs))
                break;
        }
        for (const auto stop = Clock::now() + Ms(1000); Clock::now() < stop;) {
            seen->holding.Sample();
            std::this_thread::sleep_for(Ms(10));
        }
        for (auto& peer : peers) EXPECT_EQ(0, peer->finish(20000));
        return lines;
    }
    // What the attackers left is given back once they are gone, and the
    // root service still answers at once (its pool may have grown meanwhile).
    void ExpectAllBack() {
        EXPECT_TRUE(quorvex::test::waitFor(
            [&] {
                const Holdings held = HeldByDescriptors();
                return held.strangers == 0 && held.regionBytes == 0 &&
                       OpenDescriptors(getpid()) <= before + ZQBINDER_MAX_POOL_THREADS;
            },
            20000));
        EXPECT_LT(RootCallTakes(), Prompt());
    }
    // Root's call answered at once: within 100 ms, or ten times what it
    // took with nobody attacking when a loaded machine makes that longer.
    Ms Prompt() const { return std::max(kPrompt, 10 * Spread(reference.calls).first); }
    int before = 0;
    // Root's sessions and calls with nobody attacking.
    Seen reference;

private:
    static ZqBroker::Options Allowing(ZqBroker::Options options) {
        options.allowedUids = {kNobody};
        return options;
    }
    BrokerThread m_broker;
    quorvex::test::PeerProcess m_service;
};

// Each way of leaving something unread, filled by nobody to its bound:
// the broker's descriptors, regions and heap stay within one user's
// bounds, root's sessions and calls are answered within 100 ms, and all of
// it goes with the attacker.
TEST_F(ZqBrokerUnread, WhatAUserLeavesUnreadIsItsOwnAndBounded) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"10 KiB replies", {"--unread-replies", kRootService, "10300", "255", "8"}, "unread "},
        {"500 KB replies", {"--unread-replies", kRootService, "500000", "255", "1"}, "unread "},
        {"dead replies", {"--dead-returns", "255", "1000"}, "unread "},
        {"waits for a name", {"--park-waits", "255", std::to_string(4 << 20)}, "parked 255"},
        {"names", {"--names", "20000"}, "names 1024 refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Root's calls wait for their replies without end, as the library's
        // do: a broker that stopped answering ends the case here.
        quorvex::test::Deadline deadline(200, c.what);
        Scene scene{ZqBroker::Options()};
        ASSERT_NO_FATAL_FAILURE(scene.Start());
        Attacked seen;
        std::vector<std::string> lines;
        const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
            lines = scene.Attack({{kNobody, c.args}}, &seen);
            scene.ExpectAllBack();
        });
        seen.Print(c.what, lines[0], scene.before, use);
        EXPECT_EQ(c.line, lines[0].substr(0, c.line.size()));
        // One message's descriptors come in before they can be refused.
        EXPECT_LE(seen.Descriptors(), scene.before + kUserConnections + kUserDescriptors + kZqMaxFds);
        EXPECT_LE(seen.RegionBytes(), kUserBytes + (1 << 20));
        seen.ExpectRootAnswered(scene.reference);
        if (quorvex::test::heapUseCounted()) {
            EXPECT_LT(use.peak, kUserBytes + (12 << 20));
            EXPECT_LT(use.end, 256 << 10);
        }
    }
}

// A broker whose descriptor table the unread replies would fill: the
// root service's replies keep coming in, and it answers after the
// attacker has gone.
TEST_F(ZqBrokerUnread, ARootServiceOutlivesCallersThatNeverRead) {
    quorvex::test::PeerProcess broker, service, other;
    ASSERT_TRUE(StartLimited(&broker, 2048));
    ASSERT_TRUE(service.launch({quorvex::test::programPath("zqipc_peer"), "-zqbinder", kRootService}));
    std::string line;
    for (int lines = 0; lines < 20 && line != "ready"; ++lines) line = service.readLine(10000);
    ASSERT_EQ("ready", line);
    // Within 100 ms, or ten times what it takes with nobody attacking.
    std::vector<Ms> reference;
    for (int i = 0; i < 20; ++i) reference.push_back(RootCallTakes());
    const Ms prompt = std::max(kPrompt, 10 * Spread(reference).first);
    // Half as many replies again as the table has room for.
    ASSERT_TRUE(LaunchAsNobody(&other, {"--unread-replies", kRootService, "10300", "255", "12"}));
    EXPECT_EQ("unread 255", other.readLine(120000));
    const int held = OpenDescriptors(broker.pid());
    EXPECT_LT(RootCallTakes(), prompt);
    EXPECT_EQ(0, other.finish(20000));
    EXPECT_TRUE(quorvex::test::waitFor([&] { return RootCallTakes() < prompt; }));
    std::printf("the broker held %d of 2048 descriptors\n", held);
    EXPECT_LE(held, 2048 - 2048 / 8);
}

// Answers a caller's thread never reads stay in its socket with the
// regions their descriptors hold, outside the broker's table: they are
// its user's until read, so its calls stop at its bound (here 200 MB
// would wait), and root is answered meanwhile.
TEST_F(ZqBrokerUnread, AnswersLeftInTheSocketAreTheCallersUntilRead) {
    Scene scene{ZqBroker::Options()};
    ASSERT_NO_FATAL_FAILURE(scene.Start());
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(&other, {"--unread-answers", kRootService, "500000", "8", "50"}));
    const std::string line = other.readLine(60000);
    std::printf("%s\n", line.c_str());
    ASSERT_EQ(0u, line.find("answers ")) << line;
    const size_t pinned = line.find(" pinned ");
    ASSERT_NE(std::string::npos, pinned) << line;
    EXPECT_LE(std::stoll(line.substr(pinned + 8)), kUserBytes + (1 << 20));
    EXPECT_LT(RootCallTakes(), scene.Prompt());
    EXPECT_EQ(0, other.finish(20000));
    scene.ExpectAllBack();
}

// Replies left unread past the deadline end their threads' connections,
// while the attacker still lives: what they held is back, and the
// replier's connection is untouched.
TEST_F(ZqBrokerUnread, RepliesLeftUnreadTooLongEndTheirThreads) {
    ZqBroker::Options options;
    options.unreadMs = 3000;
    Scene scene(options);
    ASSERT_NO_FATAL_FAILURE(scene.Start());
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(&other, {"--unread-replies", kRootService, "10300", "32", "1"}));
    EXPECT_EQ("unread 32", other.readLine(60000));
    // Its session stays, its threads are gone.
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] {
            const Holdings held = HeldByDescriptors();
            return held.strangers == 1 && held.regionBytes == 0;
        },
        20000));
    EXPECT_LT(RootCallTakes(), scene.Prompt());
    EXPECT_EQ(0, other.finish(20000));
    scene.ExpectAllBack();
}

// Once two users that never read hold all users' total between them (of
// bytes, or of the broker's descriptors), a third that reads its replies
// is not refused: the heaviest user's threads that keep most unread end at
// once, not when their returns pass their deadline, and the newcomer's
// calls (each needs more room than the total has left) are answered.
TEST_F(ZqBrokerUnread, TheHeaviestUserGivesWayToALighterOneAtTheTotal) {
    using Args = std::vector<std::string>;
    const struct {
        const char* what;
        ZqUserLedger::Kind kind;
        size_t total;
        Args heavy[2];
        Args light;
    } cases[] = {
        {"bytes",
         ZqUserLedger::BYTES,
         size_t{16} << 20,
         {{"--unread-replies", kRootService, "500000", "255", "1"}, {"--dead-returns", "255", "1000"}},
         {"--calls", kRootService, "1000000", "4"}},
        {"descriptors",
         ZqUserLedger::DESCRIPTORS,
         1500,
         {{"--unread-replies", kRootService, "10300", "255", "8"},
          {"--unread-replies", kRootService, "10300", "255", "8"}},
         {"--calls", kRootService, "20000", "4"}},
    };
    const std::string client = quorvex::test::sourcePath("tests/peers/zqbinder_client.py");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZqBroker::Options options;
        if (c.kind == ZqUserLedger::BYTES)
            options.limits.othersTotal[c.kind] = c.total;
        else
            options.limits.sharedDescriptors = c.total;
        Scene scene(options);
        ASSERT_NO_FATAL_FAILURE(scene.Start());
        quorvex::test::PeerProcess heavy[2], light;
        const uid_t heavyUids[2] = {kNobody, kNobody - 2};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(heavy[i].launchPythonAsUser(heavyUids[i], client, c.heavy[i]));
            EXPECT_EQ("unread ", heavy[i].readLine(120000).substr(0, 7));
        }
        const auto start = Clock::now();
        ASSERT_TRUE(light.launchPythonAsUser(kNobody - 1, client, c.light));
        const std::string answered = light.readLine(20000);
        std::printf("%s: the newcomer's %s in %lld ms\n", c.what, answered.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<Ms>(Clock::now() - start).count()));
        EXPECT_EQ("calls 4 answered 0 failed", answered);
        EXPECT_LT(RootCallTakes(), scene.Prompt());
        EXPECT_EQ(0, light.finish(20000));
        for (auto& peer : heavy) EXPECT_EQ(0, peer.finish(20000));
        scene.ExpectAllBack();
    }
}

// Several users at once (16 in a long run) fill their bounds: together
// they stop at the total of all users, and root is answered meanwhile.
TEST_F(ZqBrokerUnread, UsersTogetherStopAtTheTotal) {
    const int users = LongRun() ? 16 : 3;
    ZqBroker::Options options;
    // Below what the users would hold each at their own bound.
    const int64_t total = LongRun() ? options.limits.othersTotal[ZqUserLedger::BYTES] : int64_t{48} << 20;
    options.limits.othersTotal[ZqUserLedger::BYTES] = static_cast<size_t>(total);
    Scene scene(options);
    ASSERT_NO_FATAL_FAILURE(scene.Start());
    std::vector<std::pair<uid_t, std::vector<std::string>>> attackers;
    for (int i = 0; i < users; ++i)
        attackers.push_back({kNobody - i, i % 2 ? std::vector<std::string>{"--dead-returns", "255", "1000"}
                                                : std::vector<std::string>{"--unread-replies", kRootService,
                                                                           "500000", "255", "1"}});
    Attacked seen;
    std::string lines;
    const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
        for (const std::string& line : scene.Attack(attackers, &seen))
            lines += (lines.empty() ? "" : ", ") + line;
        scene.ExpectAllBack();
    });
    seen.Print(std::to_string(users) + " users", lines, scene.before, use);
    EXPECT_LE(seen.RegionBytes(), total + (1 << 20));
    seen.ExpectRootAnswered(scene.reference);
    if (quorvex::test::heapUseCounted()) {
        EXPECT_LT(use.peak, total + (16 << 20));
        EXPECT_LT(use.end, 256 << 10);
    }
}

}  // namespace
