#ifndef QUORVEX_TEST_HOSTILELOCALCLIENTS_H
#define QUORVEX_TEST_HOSTILELOCALCLIENTS_H

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PeerProcess.h"
#include "TempDir.h"

namespace quorvex {
namespace test {

// A root service of the library that calls its callers back, as the kit
// attacks it: its profile (zqhostile's "demo", qzr-ipc-demo's demo.echo,
// or "peer", zqpeer's synchronous events to a caller's handler), its
// service name and its process.
struct CallbackService {
    std::string profile;
    std::string name;
    pid_t pid = -1;
};

// The attacker shapes (tests/support/hostile_local_client.cpp says what each
// does).
enum class LocalShape {
    NestedFlood,
    NestedLong,
    NestedNever,
    NestedDeep,
    Deaths,
    DeepDeaths,
    UnreadReplies,
    DeadReturns,
    ParkedWaits,
    Names,
    Handles,
    Storms,
    UnreadAnswers,
    SlowReaders,
    Begun,
    OneWrite,
    Growing,
    EveryBound,
};

const char* localShapeName(LocalShape shape);

// One attacker process per source user, each with count (threads,
// sessions, connections or names) and its shape's arguments.
struct LocalAttack {
    LocalShape shape = LocalShape::NestedFlood;
    std::vector<uid_t> sources;
    int count = 1;
    std::vector<std::string> args;
};

// Root's well-behaved echo calls to the service, in microseconds (-1 when
// none was answered), and beside them how long a fixed piece of work of
// root's client took, against what it took with nobody attacking: how much
// of the machine root's threads got meanwhile.
struct RootCalls {
    int calls = 0;
    int answered = 0;
    int failed = 0;
    int64_t p50Us = -1;
    int64_t p99Us = -1;
    int64_t maxUs = -1;
    int64_t spinUs = -1;
    int64_t spinBaseUs = -1;
    // The busy threads of another user beside the calls, if any.
    int loadThreads = 0;
    // The work's slowdown, at least 1.
    double slowdown() const {
        return spinUs > 0 && spinBaseUs > 0 ? std::max(1.0, double(spinUs) / spinBaseUs) : 1.0;
    }
};

// One shape's run: what the attackers said, how root's calls fared while
// they held their bounds and after they had gone, the service's pool
// threads and descriptors and the broker's memory (resident KiB, the live
// heap it tells, the memory files its descriptors hold) before, at most
// and after.
struct LocalAttackRow {
    LocalAttack attack;
    std::string service;
    std::string attackers;
    RootCalls during, after;
    // Root's calls beside a load of the same cores that is no attack (as
    // many busy threads of another user as the broker's, the service's and
    // the attackers' threads that wanted a core meanwhile); measured only
    // where root's calls missed the goal, calls 0 otherwise.
    RootCalls duringLoaded, afterLoaded;
    int poolBefore = 0, poolPeak = 0, poolAfter = 0;
    int fdsBefore = 0, fdsPeak = 0, fdsAfter = 0;
    int64_t rssBeforeKb = 0, rssPeakKb = 0, rssAfterKb = 0;
    // -1: the broker tells no heap.
    int64_t heapBefore = -1, heapPeak = -1, heapAfter = -1;
    int64_t filesPeak = 0, filesAfter = 0;
    // The most of heap above the start and memory files held at once.
    int64_t heldPeak = 0;
};

// What a row may reach: the service's pool threads (a main thread and the
// pool's maximum beside it), its descriptors above the start while the
// attack goes on and after, and what the broker holds above its start
// (live heap and memory files together) at most and after.
struct LocalBounds {
    int poolThreads = 16;
    int fdsDuring = 64;
    int fdsAfter = 16;
    int64_t heldDuring = int64_t{48} << 20;
    int64_t heldAfter = int64_t{2} << 20;
    // The broker's resident memory above the start once the attackers have
    // gone; -1: not judged (a sanitizer's allocator keeps freed memory
    // resident for a while).
    int64_t residentAfterKb = -1;
};

// The hostile-local-client kit against one root service: the attackers as
// other local users (setpriv, from a copy of zqhostile every user may run),
// root's well-behaved client beside them, the service's and the broker's
// processes watched through /proc. Each row: root's calls measured while
// the attackers hold what they hold, the attackers stopped, root's calls
// measured again once the broker and the service have given back what the
// attackers left (or kSettleBound passed). A test runs each shape against
// each service that calls back:
//
//   test::HostileLocalClients kit(broker.pid(), service, [&] { return heapOf(broker); });
//   for (const test::LocalAttack& attack : attacks) {
//       const test::LocalAttackRow row = kit.run(attack, 40, 25);
//       EXPECT_EQ("", kit.shortfalls(row, bounds));
//   }
//   std::printf("%s", kit.table("...").c_str());
class HostileLocalClients {
public:
    // Root's median is due within kGoalUs and every call within kBoundUs,
    // or, when that is longer (a loaded machine), within ten times what the
    // same calls took with nobody attacking, slowed down as root's work
    // beside them was, or kLoadedFactor times what they took beside the
    // same load without the attack, each measured in the same run.
    static constexpr int64_t kGoalUs = 100000;
    static constexpr int64_t kBoundUs = 10 * kGoalUs;
    static constexpr int kLoadedFactor = 3;
    static constexpr int kMaxLoadThreads = 256;
    static constexpr std::chrono::seconds kSettleBound{20};

    HostileLocalClients(pid_t broker, const CallbackService& service,
                        std::function<int64_t()> brokerHeap = std::function<int64_t()>());
    HostileLocalClients(const HostileLocalClients&) = delete;
    HostileLocalClients& operator=(const HostileLocalClients&) = delete;
    ~HostileLocalClients();

    // Root's client runs and found the service; the reference of root's
    // calls is measured.
    bool ready() const { return m_ready; }
    const RootCalls& reference() const { return m_reference; }
    // ZV_LONG_TESTS=1.
    static bool fullScale();

    // Runs the attack beside calls of root's client, gapMs apart, adds its
    // row and returns it.
    LocalAttackRow run(const LocalAttack& attack, int calls, int gapMs);
    // What a row falls short of, empty when nothing.
    std::string shortfalls(const LocalAttackRow& row, const LocalBounds& bounds) const;
    std::string table(const std::string& title) const;

    // Root's calls now.
    RootCalls measure(int calls, int gapMs);

private:
    struct Sample;
    Sample sample() const;
    int64_t goalOf(const RootCalls& calls, const RootCalls& loaded) const;
    int64_t boundOf(const RootCalls& calls, const RootCalls& loaded) const;
    bool withinGoal(const RootCalls& calls) const;
    // Root's calls beside that many busy threads of another user.
    RootCalls measureLoaded(double threads, int calls, int gapMs);

    const pid_t m_broker;
    const CallbackService m_service;
    std::function<int64_t()> m_brokerHeap;
    mutable std::mutex m_sampleLock;
    PeerProcess m_root;
    std::unique_ptr<TempDir> m_copy;
    std::string m_program;
    bool m_ready = false;
    RootCalls m_reference;
    std::vector<LocalAttackRow> m_rows;
};

}  // namespace test
}  // namespace quorvex

#endif
