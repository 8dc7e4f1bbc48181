// The hostile-local-client kit against root's services that call their
// callers back: qzr-ipc-demo's demo.echo (a nested call into the caller's
// binder) and zqpeer (a synchronous event to the caller's handler). Every
// shape runs against each, as other users (nobody and fresh uids), beside
// root's well-behaved echo calls to the same service: root is answered,
// the service's pool stays within its maximum and the broker within its
// bounds while the attack goes on, and everything is given back after.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HostileLocalClients.h"
#include "WaitFor.h"
#include "ZqBinderTestSupport.h"

using namespace zqtest;
using quorvex::test::CallbackService;
using quorvex::test::HostileLocalClients;
using quorvex::test::LocalAttack;
using quorvex::test::LocalAttackRow;
using quorvex::test::LocalBounds;
using quorvex::test::LocalShape;
using quorvex::test::PeerProcess;

namespace {

const uid_t kNobody = 65534;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitizedHeap = true;
#else
const bool kSanitizedHeap = false;
#endif
#if defined(__SANITIZE_THREAD__)
const bool kRaceDetector = true;
#else
const bool kRaceDetector = false;
#endif
const uid_t kFreshUid = 70000;

std::vector<uid_t> Users(int count) {
    std::vector<uid_t> users{kNobody};
    for (int i = 1; i < count; ++i) users.push_back(kFreshUid + static_cast<uid_t>(i));
    return users;
}

// A program of the library: its first line past the banner that says it
// serves.
bool Serving(PeerProcess& process, const std::vector<std::string>& argv) {
    if (!process.launch(argv)) return false;
    for (int lines = 0; lines < 20; ++lines)
        if (process.readLine(quorvex::test::kHangMs) == "ready") return true;
    return false;
}

// The broker in a process of its own, and root's two services on it.
class Scene {
public:
    bool Start(const std::vector<std::string>& brokerArgs = {}) {
        std::vector<std::string> argv{quorvex::test::programPath("zqbinderd")};
        argv.insert(argv.end(), brokerArgs.begin(), brokerArgs.end());
        return m_broker.launch(argv) && m_broker.readLine(quorvex::test::kHangMs) == "ready" &&
               Serving(m_demo, {quorvex::test::programPath("qzr-ipc-demo"), "-zqbinder", "serve"}) &&
               Serving(m_peer, {quorvex::test::programPath("zqipc_peer"), "-zqbinder", "peer.echo"});
    }
    std::vector<CallbackService> Services() const {
        return {{"demo", "demo.echo", m_demo.pid()}, {"peer", "peer.echo", m_peer.pid()}};
    }
    pid_t Broker() const { return m_broker.pid(); }
    std::function<int64_t()> Heap() {
        return [this] {
            const std::string line = m_broker.command("heap", quorvex::test::kHangMs);
            return line.rfind("heap ", 0) == 0 ? std::atoll(line.c_str() + 5) : -1;
        };
    }

private:
    PeerProcess m_broker, m_demo, m_peer;
};

class ZqHostileLocalClients : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ZQ_SKIP_UNLESS_ROOT();
    }
};

struct Row {
    LocalAttack attack;
    int calls;
    int gapMs;
};

// Nested calls: the service's pool thread waits on the caller's binder,
// which floods the service with one-way calls from the chain, makes the
// waiting thread run a long call with a one-way call behind it, never
// returns, or ends its process. Root's calls to the same service are
// answered, the service keeps to its pool's maximum, and once the
// attackers have gone it answers as before.
TEST_F(ZqHostileLocalClients, NestedCallsLeaveRootsServiceWithinItsPoolAndAnswering) {
    // A second, not 10, for returns left unread: the long calls pass it.
    Scene scene;
    ASSERT_TRUE(scene.Start({"--unread-ms", "1000"}));
    const bool full = HostileLocalClients::fullScale();
    const std::vector<Row> rows = {
        {{LocalShape::NestedFlood, Users(1), full ? 16 : 4, {"2000"}}, 40, 25},
        {{LocalShape::NestedLong, Users(1), 2, {"2500"}}, 40, 100},
        {{LocalShape::NestedNever, Users(3), 6, {}}, 40, 25},
        {{LocalShape::Deaths, Users(1), 4, {}}, 40, 25},
    };
    for (const CallbackService& service : scene.Services()) {
        HostileLocalClients kit(scene.Broker(), service, scene.Heap());
        ASSERT_TRUE(kit.ready()) << service.name;
        for (const Row& row : rows) {
            const LocalAttackRow done = kit.run(row.attack, row.calls, row.gapMs);
            EXPECT_EQ("", kit.shortfalls(done, LocalBounds()))
                << quorvex::test::localShapeName(row.attack.shape) << " against " << service.name;
        }
        std::printf("%s", kit.table("Nested calls against " + service.name).c_str());
    }
}

// A chain of nested calls as deep as the callers make it: each callback of
// the service calls the service again from the chain, so the service's
// thread runs a call within a call for each link, on its one stack, and
// the other side's threads (two users, one link each or one thread for
// all) never run out first. The chain fails at a depth the service's
// threads hold; root's calls are answered meanwhile and after.
TEST_F(ZqHostileLocalClients, NestedChainsEndBeforeTheServiceRunsOutOfStack) {
    Scene scene;
    ASSERT_TRUE(scene.Start());
    for (const CallbackService& service : scene.Services()) {
        HostileLocalClients kit(scene.Broker(), service, scene.Heap());
        ASSERT_TRUE(kit.ready()) << service.name;
        // Chains cut short, and chains whose caller ends where its chain
        // was cut, every link above it owed.
        for (const LocalShape shape : {LocalShape::NestedDeep, LocalShape::DeepDeaths}) {
            const LocalAttackRow done = kit.run({shape, Users(2), 2, {"100000"}}, 40, 25);
            EXPECT_EQ("", kit.shortfalls(done, LocalBounds()))
                << quorvex::test::localShapeName(shape) << " against " << service.name;
            EXPECT_EQ(done.after.calls, done.after.answered) << service.name << " after the chains";
        }
        std::printf("%s", kit.table("Deep nested chains against " + service.name).c_str());
    }
}

// The scene for users that keep the broker holding: the broker lets them
// add names; without a sanitizer what was held goes back to the system too.
// Under the race detector (two slow cores) one service is attacked, the
// other's rows being the same broker's.
struct Keeping {
    explicit Keeping(int users) {
        for (uid_t uid : Users(users)) {
            allowed.push_back("--allow-uid");
            allowed.push_back(std::to_string(uid));
        }
        if (!kSanitizedHeap) bounds.residentAfterKb = 8 << 10;
    }
    std::vector<CallbackService> Attacked(const Scene& scene) const {
        std::vector<CallbackService> services = scene.Services();
        services.resize(std::min(services.size(), attackedServices));
        return services;
    }
    std::vector<std::string> allowed;
    size_t attackedServices = kRaceDetector ? 1 : SIZE_MAX;
    LocalBounds bounds;
};

void RunRows(Scene& scene, const Keeping& keeping, const LocalBounds& bounds, const std::vector<Row>& rows,
             const std::string& title) {
    for (const CallbackService& service : keeping.Attacked(scene)) {
        HostileLocalClients kit(scene.Broker(), service, scene.Heap());
        ASSERT_TRUE(kit.ready()) << service.name;
        for (const Row& row : rows) {
            const LocalAttackRow done = kit.run(row.attack, row.calls, row.gapMs);
            EXPECT_EQ("", kit.shortfalls(done, bounds))
                << quorvex::test::localShapeName(row.attack.shape) << " against " << service.name;
        }
        std::printf("%s", kit.table(title + ", against " + service.name).c_str());
    }
}

// What one user keeps the broker holding for it, at each of its bounds:
// the broker holds within that user's bound (its live heap and the memory
// files its descriptors hold), root's calls are answered meanwhile, and it
// is all given back once the user has gone.
TEST_F(ZqHostileLocalClients, WhatOneUserKeepsStaysWithinItsBoundsAndIsGivenBack) {
    Keeping keeping(1);
    Scene scene;
    ASSERT_TRUE(scene.Start(keeping.allowed));
    LocalBounds one = keeping.bounds;
    one.heldDuring = (int64_t{32} << 20) + (int64_t{12} << 20);
    const std::vector<Row> rows = {
        {{LocalShape::UnreadReplies, Users(1), 64, {"500000"}}, 40, 25},
        {{LocalShape::DeadReturns, Users(1), 16, {"1000"}}, 40, 25},
        {{LocalShape::ParkedWaits, Users(1), 64, {}}, 40, 25},
        {{LocalShape::Names, Users(1), 2000, {}}, 40, 25},
        // Handles to the same objects in many sessions, kept by counted
        // references (as the library's proxies hold them), never read, or
        // released at once.
        {{LocalShape::Handles, Users(1), 96, {"4000", "counted"}}, 40, 25},
        {{LocalShape::Handles, Users(1), 96, {"4000", "uncounted"}}, 40, 25},
        {{LocalShape::Handles, Users(1), 96, {"4000", "dropped"}}, 40, 25},
        {{LocalShape::Storms, Users(1), 8, {}}, 40, 25},
        {{LocalShape::UnreadAnswers, Users(1), 16, {"500000"}}, 40, 25},
        {{LocalShape::SlowReaders, Users(1), 8, {"10000"}}, 40, 25},
        // Begun messages, and with memory files on their first packets.
        {{LocalShape::Begun, Users(1), 12, {"0"}}, 40, 25},
        {{LocalShape::Begun, Users(1), 12, {"16"}}, 40, 25},
    };
    RunRows(scene, keeping, one, rows, "What one user keeps");
}

// Memory files sent small (empty, one page, just past the size a parcel
// sends in a region) to a queue nobody takes, each grown to 8 MiB once
// sent: what the broker holds stays within the user's bound, whether the
// file could be sealed or not. The queue is the attacker's own, so one
// service's row tells it all.
TEST_F(ZqHostileLocalClients, MemoryFilesGrownWhileHeldStayWithinTheUsersBound) {
    Keeping keeping(1);
    keeping.attackedServices = 1;
    Scene scene;
    ASSERT_TRUE(scene.Start(keeping.allowed));
    LocalBounds one = keeping.bounds;
    one.heldDuring = (int64_t{32} << 20) + (int64_t{12} << 20);
    std::vector<Row> rows;
    for (const char* size : {"0", "4096", "10241"})
        rows.push_back({{LocalShape::Growing, Users(1), 8, {size, "plain"}}, 40, 25});
    rows.push_back({{LocalShape::Growing, Users(1), 8, {"10241", "sealable"}}, 40, 25});
    RunRows(scene, keeping, one, rows, "Memory files grown while held");
}

// Many users each at every bound at once (64 in a long run): together the
// broker holds within all users' total, root's calls are answered
// meanwhile, and it is all given back once they have gone.
TEST_F(ZqHostileLocalClients, ManyUsersAtEveryBoundStayWithinTheTotal) {
    const int users = HostileLocalClients::fullScale() ? 64 : kRaceDetector ? 2 : 6;
    Keeping keeping(users);
    Scene scene;
    ASSERT_TRUE(scene.Start(keeping.allowed));
    LocalBounds all = keeping.bounds;
    all.heldDuring = int64_t{128} << 20;
    RunRows(scene, keeping, all, {{{LocalShape::EveryBound, Users(users), 8, {}}, 40, 25}},
            std::to_string(users) + " users at every bound");
}

// Many users each sending one large write of one-way calls at once: the
// broker takes each a few calls a turn, root's calls are answered between
// them, and what the calls hold stays within all users' total.
void LargeWrites(int users, bool bothServices) {
    Keeping keeping(users);
    if (!bothServices) keeping.attackedServices = 1;
    Scene scene;
    ASSERT_TRUE(scene.Start());
    LocalBounds all = keeping.bounds;
    all.heldDuring = (int64_t{128} << 20) + (int64_t{16} << 20);
    RunRows(scene, keeping, all, {{{LocalShape::OneWrite, Users(users), 1, {"2000"}}, 40, 25}},
            std::to_string(users) + " users' large writes");
}

TEST_F(ZqHostileLocalClients, ManyUsersLargeWritesLeaveRootAnswered) {
    LargeWrites(HostileLocalClients::fullScale() ? 64 : kRaceDetector ? 4 : 16, true);
}

// More users than the total has room for: the heaviest give way, and what
// their writes still held goes at once, not after the turn in which the
// others took its room (that took the broker's heap to 141 and 162 MiB).
// One service unless in a long run: the other's row is the same broker's.
// Under the race detector (over three minutes there) only in a long run.
TEST_F(ZqHostileLocalClients, TwoHundredUsersLargeWritesStayWithinTheTotal) {
    if (kRaceDetector && !HostileLocalClients::fullScale())
        GTEST_SKIP() << "a long run's row under the race detector";
    LargeWrites(200, HostileLocalClients::fullScale());
}

}  // namespace
