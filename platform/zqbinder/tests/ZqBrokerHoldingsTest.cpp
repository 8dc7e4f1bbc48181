// What one local user may make the broker hold through what its calls
// carry: descriptors of queued calls and of begun messages, objects, and
// answers it does not read. Each is filled by a real client running as
// another user (nobody); the broker's descriptors are counted in /proc and
// its heap by the sanitizer allocator's hooks, and root's session and call
// must be answered at once meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "HeapUse.h"
#include "WaitFor.h"
#include "ZqBinderTestSupport.h"
#include "ZqBroker.h"
#include "ZqWire.h"

using namespace zqtest;

namespace {

// What a session of root's may take at most before it counts as refused.
const Ms kAtOnce{500};

// While an attack goes on: the most descriptors the broker held and the
// slowest of root's sessions over ms.
struct Sampled {
    int descriptors = 0;
    Ms slowestRoot{0};
};
Sampled SampleFor(pid_t broker, int ms) {
    Sampled seen;
    const auto end = Clock::now() + Ms(ms);
    while (Clock::now() < end) {
        seen.descriptors = std::max(seen.descriptors, OpenDescriptors(broker));
        seen.slowestRoot = std::max(seen.slowestRoot, RootSessionTakes());
    }
    return seen;
}

// The count the broker's log gave for what (such as "for descriptors")
// in its first refusal line within ms; -1 without one.
long LoggedCount(quorvex::test::PeerProcess* broker, const std::string& what, int ms) {
    const std::regex count("([0-9]+) " + what);
    const auto end = Clock::now() + Ms(ms);
    for (;;) {
        const int left = static_cast<int>(std::chrono::duration_cast<Ms>(end - Clock::now()).count());
        if (left <= 0) return -1;
        const std::string line = broker->readLine(left);
        std::smatch match;
        if (line.find("zqbinderd: refused") == 0 && std::regex_search(line, match, count))
            return std::stol(match[1]);
        if (line.empty()) return -1;
    }
}

// A service of root's whose pool never takes its work.
struct BusyService {
    Process process;
    Thread main{process};
    bool Add(const std::string& name) { return main.AddService(name, 1) == 0; }
};

class ZqBrokerHoldings : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ZQ_SKIP_UNLESS_ROOT();
    }
};

// One user's descriptors, however it brings them (calls queued to a busy
// service, or begun messages on opening or thread connections), stop at
// its bound: the broker keeps its descriptors for root, whose session and
// call are answered at once, and logs the refusals as counts.
TEST_F(ZqBrokerHoldings, OneUsersDescriptorsStopAtItsBoundAndRootIsAnswered) {
    const struct {
        std::vector<std::string> args;
        std::string first;
    } cases[] = {
        {{"--queue-fds", "busy"}, "queued " + std::to_string(kUserDescriptors) + " refused"},
        {{"--begin-fds", "256"}, "begun "},
        {{"--begin-fds", "255", "--in-call"}, "begun "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        // Far below what the attacks would take without bounds (16,000
        // descriptors and more), far above what one user may hold.
        quorvex::test::PeerProcess broker;
        ASSERT_TRUE(StartLimited(&broker, 4096));
        BusyService busy;
        ASSERT_TRUE(busy.Add("busy"));
        const int before = OpenDescriptors(broker.pid());
        quorvex::test::PeerProcess other;
        ASSERT_TRUE(LaunchAsNobody(&other, c.args));
        const std::string line = other.readLine(60000);
        EXPECT_EQ(c.first, line.substr(0, c.first.size()));
        const Sampled seen = SampleFor(broker.pid(), 1500);
        std::printf("%s: the broker held %d descriptors (%d before), root's slowest session %lld ms\n",
                    c.args[0].c_str(), seen.descriptors, before,
                    static_cast<long long>(seen.slowestRoot.count()));
        // Beside what it holds, one message's descriptors come in before
        // they can be refused.
        EXPECT_LE(seen.descriptors, before + kUserConnections + kUserDescriptors + kZqMaxFds);
        EXPECT_LT(seen.slowestRoot, kAtOnce);
        EXPECT_GT(LoggedCount(&broker, "for descriptors", 12000), 0);
        other.finish(10000);
    }
}

// Two users together may not take what the broker keeps for root: with a
// limit that two users' bounds would pass, the second is refused first.
TEST_F(ZqBrokerHoldings, UsersTogetherLeaveTheReserveToRoot) {
    const int limit = 1536;
    quorvex::test::PeerProcess broker;
    ASSERT_TRUE(StartLimited(&broker, limit));
    BusyService busy;
    ASSERT_TRUE(busy.Add("busy"));
    quorvex::test::PeerProcess first, second;
    ASSERT_TRUE(LaunchAsNobody(&first, {"--queue-fds", "busy"}));
    EXPECT_EQ("queued " + std::to_string(kUserDescriptors) + " refused", first.readLine(60000));
    ASSERT_TRUE(second.launchPythonAsUser(65533, quorvex::test::sourcePath("tests/peers/zqbinder_client.py"),
                                          {"--queue-fds", "busy"}));
    const std::string refused = second.readLine(60000);
    ASSERT_EQ(0u, refused.find("queued ")) << refused;
    EXPECT_LT(std::stoi(refused.substr(7)), kUserDescriptors) << refused;
    EXPECT_NE(std::string::npos, refused.find(" refused")) << refused;
    const Sampled seen = SampleFor(broker.pid(), 1000);
    std::printf("two users: the broker held %d of %d descriptors, root's slowest session %lld ms\n",
                seen.descriptors, limit, static_cast<long long>(seen.slowestRoot.count()));
    EXPECT_LE(seen.descriptors, limit - limit / 8 + kZqMaxFds);
    EXPECT_LT(seen.slowestRoot, kAtOnce);
    first.finish(10000);
    second.finish(10000);
}

// A user's objects are nodes only for calls that are taken, at most its
// bound of them, and they go when their owner ends.
TEST_F(ZqBrokerHoldings, ObjectsAreBoundedPerUserAndGoWithTheirOwner) {
    Broker broker;
    ASSERT_TRUE(broker.start());
    BusyService busy;
    ASSERT_TRUE(busy.Add("busy"));
    quorvex::test::PeerProcess owner, later;
    ASSERT_TRUE(LaunchAsNobody(&owner, {"--objects", "busy", "4096", "1"}));
    EXPECT_EQ("objects 1 accepted 0 refused", owner.readLine(60000));
    // The same user's next fresh object passes its bound while they live.
    ASSERT_TRUE(LaunchAsNobody(&later, {"--objects", "busy", "1", "1"}));
    EXPECT_EQ("objects 0 accepted 1 refused", later.readLine(60000));
    later.finish(10000);
    owner.finish(10000);
    // Their owner gone, so are they (the busy service never counted the
    // handles it was given).
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] {
            quorvex::test::PeerProcess again;
            return LaunchAsNobody(&again, {"--objects", "busy", "1", "1"}) &&
                   again.readLine(60000) == "objects 1 accepted 0 refused" && again.finish(10000) == 0;
        },
        20000));
}

// Calls full of fresh objects to a service that takes none of them: the
// broker's heap stays small while they come, its answers to root stay
// quick, and once the sender is gone the heap is back where it was.
// Answers a user does not read (taking a packet now and then) are bounded
// for the user and end their connections past a deadline.
TEST_F(ZqBrokerHoldings, WhatAUserLeavesInTheHeapIsBoundedAndGoesWithIt) {
    if (!quorvex::test::heapUseCounted())
        GTEST_SKIP() << "the heap is counted through a sanitizer's allocator";
    const struct {
        std::vector<std::string> args;
        std::string first;
        int64_t peakBytes;
    } cases[] = {
        {{"--objects", "busy", "50000", "40"}, "objects 0 accepted 40 refused", 16 << 20},
        {{"--unread", "64"}, "unread", 40 << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        BrokerThread broker;
        ASSERT_TRUE(broker.Start());
        BusyService busy;
        ASSERT_TRUE(busy.Add("busy"));
        const int before = OpenDescriptors(getpid());
        Ms slowest{0};
        const quorvex::test::HeapUse use = quorvex::test::heapUseDuring([&] {
            quorvex::test::PeerProcess other;
            ASSERT_TRUE(LaunchAsNobody(&other, c.args));
            // Root is answered while the calls come, and after.
            std::string line;
            while (line.empty()) {
                slowest = std::max(slowest, RootSessionTakes());
                line = other.readLine(1);
            }
            EXPECT_EQ(c.first, line.substr(0, c.first.size()));
            slowest = std::max(slowest, SampleFor(getpid(), 500).slowestRoot);
            // Unread answers that stay over their connection's bound end it,
            // however the client trickles; an ended connection whose answers
            // wait in the client's socket is shut both ways and stays,
            // charged to the client, until the client has read them or
            // closes (the heap bound below holds meanwhile), so its
            // descriptors go once the client has gone.
            other.finish(10000);
            // Its end has been served once a later session is.
            EXPECT_TRUE(quorvex::test::waitFor([&] { return OpenDescriptors(getpid()) <= before; }));
            EXPECT_LT(RootSessionTakes(), kAtOnce);
        });
        std::printf("%s: heap %.1f MiB at most, %.1f KiB left; root's slowest session %lld ms\n",
                    c.args[0].c_str(), use.peak / 1048576.0, use.end / 1024.0,
                    static_cast<long long>(slowest.count()));
        EXPECT_LT(use.peak, c.peakBytes);
        EXPECT_LT(use.end, 256 << 10);
        EXPECT_LT(slowest, kAtOnce);
    }
}

}  // namespace
