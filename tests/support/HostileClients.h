#ifndef QUORVEX_TEST_HOSTILECLIENTS_H
#define QUORVEX_TEST_HOSTILECLIENTS_H

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NetNamespace.h"
#include "PeerProcess.h"

namespace quorvex {
namespace test {

// One exchange of the well-behaved client: its request, answered once the
// expected bytes have come; then, when given, more bytes on the same
// connection (inside TLS with tls: a tunnel), answered once thenExpect
// has come.
struct WorkExchange {
    std::string request;
    std::string expect;
    std::string then;
    std::string thenExpect;
    bool tls = false;
};

// The bytes of one port's exchanges, as the hostile-client kit plays them.
// An exchange is answered once its expected bytes have come.
struct PortExchanges {
    // The well-behaved client's (a phone's ping, the guide client's request).
    std::string request;
    std::string expect;
    // The request of the largest answer the port gives.
    std::string largest;
    std::string largestExpect;
    // A complete request that floods come in; empty: the largest.
    std::string message;
    std::string messageExpect;
    // An upgrade or tunnel, granted once its bytes came; empty: the port
    // has none, and the session shapes are left out.
    std::string session;
    std::string sessionExpect;
    // What keeps a granted session active, sent every keepaliveMs.
    std::string keepalive;
    int keepaliveMs = 3000;
    // An active session starts TLS once granted (the server's certificate
    // not checked), and its keepalive goes inside it: a tunnel.
    bool sessionTls = false;
    // A head that never ends; empty: the request's first line and a field
    // without end.
    std::string head;
    // The start of a refusal of the port's own (a console's "too many"
    // line), counted as 503 and 429 are; empty: the port has none.
    std::string refusal;
    // A request sent inside a granted session whose upstream never answers
    // (a tunnel's); empty: the port has none, and that shape is left out.
    std::string upstream;
    // The well-behaved client's real work, taken in turn; empty: request
    // and expect alone.
    std::vector<WorkExchange> work;
};

// The attacker shapes (tests/support/hostile_clients.py says what each
// connection does).
enum class AttackShape {
    SlowHeads,
    // The largest answer asked, the client's side ended at once and nothing
    // read.
    HalfOpen,
    UnreadReplies,
    SlowReaders,
    ActiveSessions,
    Floods,
    StalledSessions,
    // Sessions granted whose requests wait on an upstream that never
    // answers.
    UpstreamWaits,
    LargestAnswer,
    // A session (or the largest answer) tried every perSource ms, each from
    // the next source in turn: sources that rotate their addresses, or with
    // many sources, fresh ("cold") addresses.
    Rotating,
};

const char* attackShapeName(AttackShape shape);

struct AttackLoad {
    AttackShape shape;
    int sources;
    int perSource;
    // Shapes run at the same time from the same sources, with their own
    // count per source.
    std::vector<std::pair<AttackShape, int>> beside = {};
};

// The load's name in a table: its shapes joined with "+".
std::string attackLoadName(const AttackLoad& load);

// One shape's run: what the attackers met, how the well-behaved client
// fared beside them, and the server's descriptors and memory (resident
// KiB) before, at most and after; for a server in this process under a
// sanitizer also its live heap (whose freed memory the sanitizer keeps
// resident for a while) at most and at the end, above the start.
struct AttackRow {
    AttackLoad load{AttackShape::SlowHeads, 0, 0};
    std::string attackers;
    int exchanges = 0;
    int answered = 0;
    // Of the others, how many the server refused (503, 429), ended without
    // an answer (or did not take), and left waiting past 10 s.
    int refused = 0;
    int closed = 0;
    int timedOut = 0;
    int64_t medianUs = -1;
    int64_t p99Us = -1;
    int64_t longestUs = -1;
    // What the row's median (at full scale) and longest are judged by; 0:
    // the kit's goal and bound.
    int64_t goalUs = 0;
    int64_t boundUs = 0;
    // The well-behaved client's median with nobody attacking; -1: not
    // measured.
    int64_t referenceMedianUs = -1;
    int fdsBefore = 0, fdsPeak = 0, fdsAfter = 0;
    int64_t rssBeforeKb = 0, rssPeakKb = 0, rssAfterKb = 0;
    // heapPeak -1: not counted (counted, it is 0 at least; heapEnd may be
    // below 0).
    int64_t heapPeak = -1, heapEnd = -1;
};

// The hostile-client kit against one port: the attackers in one process
// (from many source addresses of a LAN namespace, or as another local user
// on loopback addresses), the well-behaved client in another, and the
// server's process watched through /proc. Each shape runs for the time the
// well-behaved client's exchanges take, then stops; the rows make one
// table. A port's test describes its exchanges and runs every shape:
//
//   test::PortExchanges exchanges;
//   exchanges.request = "GET /ping HTTP/1.1\r\nHost: ...\r\n\r\n";
//   exchanges.expect = "pong";
//   exchanges.largest = ...;        // and largestExpect, session, ...
//   test::HostileClients kit(lan, sources, phoneAddress, serverAddress, port, exchanges);
//   const bool full = test::HostileClients::fullScale();
//   for (const test::AttackLoad& load : kit.loads(full))
//       kit.run(load, full ? 100 : 20, full ? 200 : 150);   // check each row
//   std::printf("%s", kit.table("The port ...").c_str());
//
// A loopback port takes the other constructor (another user's uid, its
// 127.x.y.z sources); a server in another process gives its pid.
class HostileClients {
public:
    // The well-behaved client's answers are due within kGoalUs; the bound
    // on the longest is ten times that, for two cores under the slowest
    // sanitizer. On a machine loaded beyond that, a row is judged by ten
    // times what the same exchanges took with nobody attacking, measured in
    // the same run before the first row: the median by ten times theirs,
    // the longest by ten times their longest. That reference's own median
    // is due within kGoalUs: a server slow for every client is not on time.
    static constexpr int64_t kGoalUs = 100000;
    static constexpr int64_t kBoundUs = 10 * kGoalUs;
    // What a server's live heap may hold above its start once a shape is over.
    static constexpr int64_t kHeapBound = 4 << 20;
    // How long a server may take to give back descriptors and heap once
    // the attackers have gone before a row counts them as kept.
    static constexpr std::chrono::seconds kSettleBound{20};
    // From the LAN namespace: the attackers from its addresses sources
    // (already on its link), the well-behaved client from wellBehaved.
    HostileClients(const NetNamespace& lan, std::vector<std::string> sources, std::string wellBehaved,
                   std::string host, int port, const PortExchanges& exchanges, pid_t server = ::getpid());
    // From the LAN namespace, the well-behaved client being one of the
    // TV's own: in the TV's namespace tv, on its loopback address.
    HostileClients(const NetNamespace& lan, std::vector<std::string> sources, const NetNamespace& tv,
                   std::string host, int port, const PortExchanges& exchanges, pid_t server);
    // On loopback: the attackers as the local user attacker from sources
    // (127.x.y.z), the well-behaved client as this process's user.
    HostileClients(uid_t attacker, std::vector<std::string> sources, std::string wellBehaved, int port,
                   const PortExchanges& exchanges, pid_t server = ::getpid());
    // The same with several local users at once, each from every source.
    HostileClients(const std::vector<uid_t>& attackers, std::vector<std::string> sources,
                   std::string wellBehaved, int port, const PortExchanges& exchanges,
                   pid_t server = ::getpid());
    HostileClients(const HostileClients&) = delete;
    HostileClients& operator=(const HostileClients&) = delete;

    // For a server in another process that tells its live heap (bytes, -1
    // when it did not): the rows count it as for a server in this process,
    // sampling it while the shape runs.
    void watchHeap(std::function<int64_t()> liveHeap) { m_liveHeap = std::move(liveHeap); }

    // Both processes run and took the port's description.
    bool ready() const { return m_ready; }
    // ZV_LONG_TESTS=1.
    static bool fullScale();
    // Every shape the port has, small (CI) or at full scale.
    std::vector<AttackLoad> loads(bool full) const;
    // The shapes together: a slow reader, a client that ended its side and
    // (where the port has them) an active session from one source; every
    // shape the port has from all of the sources (at CI scale from the
    // first 20: some 200 connections, which two cores under the race
    // detector bear); and sessions (or the largest answer) tried from the
    // next source every 25 ms.
    std::vector<AttackLoad> mixedLoads(bool full) const;

    // Runs the shape beside exchanges of the well-behaved client, gapMs
    // apart, adds its row and returns it.
    AttackRow run(const AttackLoad& load, int exchanges, int gapMs);
    // What a row falls short of, empty when nothing: the reference's median
    // within kGoalUs, every exchange answered, the longest within its bound
    // (at full scale the median within its goal), the server's descriptors
    // back within two of the start, and
    // its memory back (under a sanitizer the live heap within 4 MiB of the
    // start, else the resident size within 64 MiB).
    static std::string shortfalls(const AttackRow& row, bool full);
    // The table of the rows so far, with a title.
    std::string table(const std::string& title) const;

    // For a test of its own: the shape goes on until stop; the kit's
    // "stats" fields so far, and at the stop.
    bool start(const AttackLoad& load);
    std::string stats();
    std::string stop();
    // One count of a stats or stop line ("opened", "ended", "answered",
    // "refused", "granted", "connect_ms"); -1 when the line has none.
    static int count(const std::string& stats, const std::string& field);
    // Exchanges of the well-behaved client, gapMs apart, in row's fields:
    // answered, median and longest time, refused, closed and timed out.
    bool measure(int exchanges, int gapMs, AttackRow& row);

private:
    bool describe(const PortExchanges& exchanges);

    // One attacker process a local user; the well-behaved client.
    std::vector<std::unique_ptr<PeerProcess>> m_attackers;
    PeerProcess m_wellBehaved;
    const std::vector<std::string> m_sources;
    const std::string m_wellBehavedFrom;
    const pid_t m_server;
    const bool m_sessions;
    const bool m_upstream;
    bool m_ready = false;
    std::function<int64_t()> m_liveHeap;
    // The well-behaved client's exchanges with nobody attacking.
    AttackRow m_reference;
    std::vector<AttackRow> m_rows;
};

}  // namespace test
}  // namespace quorvex

#endif
