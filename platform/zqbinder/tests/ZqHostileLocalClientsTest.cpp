// The hostile-local-client kit against root's services that call their
// callers back: qzr-ipc-demo's demo.echo (a nested call into the caller's
// binder) and zqpeer (a synchronous event to the caller's handler). Every
// shape runs against each, as other users (nobody and fresh uids), beside
// root's well-behaved echo calls to the same service: root is answered,
// the service's pool stays within its maximum and the broker within its
// bounds while the attack goes on, and everything is given back after.
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
