#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include "PeerProcess.h"

#include "WaitFor.h"
#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

const int kHangMs = 200;
const uint32_t kHangStat = 0x00006315;

class ZqHangRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ASSERT_TRUE(broker.start({"--hang-ms", std::to_string(kHangMs)}));
    }
    Broker broker;
};

struct HangRecord {
    std::string sender, target;
    uint32_t waitedMs, senderPid, targetPid, board, object, code;
};

uint32_t WordAt(const std::string& record, size_t at) {
    uint32_t value;
    std::memcpy(&value, record.data() + at, 4);
    return value;
}

// The broker's hang table as the debug menu fetches it; none on failure.
std::vector<HangRecord> HangTable(int fd, size_t room = 100 * 168) {
    uint32_t word = kHangStat;
    std::string read(room, '\0');
    zqbinder_dbg_write_read exchange{sizeof word, reinterpret_cast<uintptr_t>(&word), read.size(),
                                     reinterpret_cast<uintptr_t>(&read[0])};
    std::vector<HangRecord> table;
    if (ZqDeviceIoctl(fd, ZQBINDER_DBG_WRITE_READ, &exchange) != 0) return table;
    for (size_t at = 0; at + 168 <= exchange.read_count; at += 168) {
        const std::string record = read.substr(at, 168);
        table.push_back(HangRecord{record.substr(0, 48).c_str(), record.substr(96, 48).c_str(),
                                   WordAt(record, 144), WordAt(record, 148), WordAt(record, 152),
                                   WordAt(record, 156), WordAt(record, 160), WordAt(record, 164)});
    }
    EXPECT_EQ(0u, exchange.read_count % 168);
    return table;
}

std::string OwnName() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// A server that offers a service as id 9, a client that holds a handle to
// it (0 when that failed), and a process that reads the hang table.
struct HeldService {
    explicit HeldService(const char* name) : serverMain(server), clientMain(client) {
        if (serverMain.AddService(name, 9) == 0) handle = clientMain.GetService(name);
    }
    Process server, client, observer;
    Thread serverMain, clientMain;
    uint32_t handle = 0;
};

// A pool thread of server that takes one call and answers it once released.
std::thread HoldOneCall(Process& server, std::shared_future<void> released) {
    return std::thread([&server, released] {
        Thread serving(server);
        serving.Command(CMD_ENTER_THREAD);
        if (serving.Until(RET_TRANSACTION).empty()) return;
        released.wait();
        serving.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(0));
        serving.Until(RET_TRANSACTION_COMPLETE);
    });
}

// A handler that holds its calls until told: while it holds them past the
// limit, the calls show in the hang table, the longest first; once it
// answers they are gone.
TEST_F(ZqHangRecordTest, CallsWaitingPastTheLimitShowUntilAnswered) {
    HeldService held("slow.service");
    ASSERT_NE(0u, held.handle);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::thread> pool;
    for (int i = 0; i < 2; ++i) pool.push_back(HoldOneCall(held.server, released));
    // Nothing waits yet.
    EXPECT_TRUE(HangTable(held.observer.fd).empty());

    std::vector<std::thread> callers;
    std::vector<uint32_t> replies(2, 0);
    for (uint32_t code : {41u, 42u}) {
        callers.emplace_back([&held, &replies, code] {
            replies[code - 41] = Thread(held.client).Call(held.handle, code, Int(1)).word;
        });
        // The first call is older than the second.
        ASSERT_TRUE(quorvex::test::waitFor([&] { return HangTable(held.observer.fd).size() == code - 40; }));
    }
    const std::vector<HangRecord> table = HangTable(held.observer.fd);
    ASSERT_EQ(2u, table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(41u + i, table[i].code);
        EXPECT_GE(table[i].waitedMs, static_cast<uint32_t>(kHangMs));
        EXPECT_EQ(static_cast<uint32_t>(getpid()), table[i].senderPid);
        EXPECT_EQ(static_cast<uint32_t>(getpid()), table[i].targetPid);
        EXPECT_EQ(OwnName(), table[i].sender);
        EXPECT_EQ(OwnName(), table[i].target);
        EXPECT_EQ(0u, table[i].board);
        EXPECT_EQ(9u, table[i].object);  // the server's own id, not a handle
    }
    EXPECT_GE(table[0].waitedMs, table[1].waitedMs);
    // A read size for one record gets the longest waiting call alone.
    const std::vector<HangRecord> first = HangTable(held.observer.fd, 200);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(41u, first[0].code);

    release.set_value();
    for (std::thread& caller : callers) caller.join();
    for (std::thread& serving : pool) serving.join();
    EXPECT_EQ(std::vector<uint32_t>(2, RET_REPLY), replies);
    EXPECT_TRUE(HangTable(held.observer.fd).empty());
}

// A call's age is the time its sender has waited, never more: a call must
// not show as hung before it has waited the limit. The age is read many
// times while the call waits and must never pass the time since before the
// call began; an age counted from a clock rounded to whole milliseconds
// would pass it whenever the call began late in a millisecond.
TEST_F(ZqHangRecordTest, ACallsAgeNeverPassesTheTimeItHasWaited) {
    HeldService held("held.service");
    ASSERT_NE(0u, held.handle);
    for (int call = 0; call < 5; ++call) {
        SCOPED_TRACE(call);
        std::promise<void> release;
        std::thread serving = HoldOneCall(held.server, release.get_future().share());
        // Taken on the calling thread right before the call, so that little
        // but the call's own way to the broker lies between it and the send.
        std::promise<std::chrono::steady_clock::time_point> began;
        std::thread caller([&held, &began] {
            began.set_value(std::chrono::steady_clock::now());
            held.clientMain.Call(held.handle, 41, Int(1));
        });
        const auto start = began.get_future().get();
        // From before the call shows until well after: each read of the
        // table falls elsewhere in a millisecond.
        int listedReads = 0;
        while (listedReads < 200 && quorvex::test::msSince(start) < 10000) {
            const std::vector<HangRecord> table = HangTable(held.observer.fd);
            const int64_t waited = quorvex::test::msSince(start);
            if (table.empty()) continue;
            ++listedReads;
            // The threads must be joined: on a fault, end the reads, not the test.
            const bool sound = table.size() == 1 && table[0].waitedMs <= waited &&
                               table[0].waitedMs >= static_cast<uint32_t>(kHangMs);
            EXPECT_TRUE(sound) << table.size() << " records, the first " << table[0].waitedMs
                               << " ms old after " << waited << " ms, read " << listedReads;
            if (!sound) break;
        }
        EXPECT_GE(listedReads, 1);
        release.set_value();
        caller.join();
        serving.join();
    }
}

// The table another user reads holds only the calls its own processes
// make or take: root's hung call is not in nobody's.
TEST_F(ZqHangRecordTest, AnotherUserSeesOnlyItsOwnProcessesCalls) {
    ZQ_SKIP_UNLESS_ROOT();
    HeldService held("slow.root");
    ASSERT_NE(0u, held.handle);
    std::promise<void> release;
    std::thread pool = HoldOneCall(held.server, release.get_future().share());
    std::thread caller([&] { held.clientMain.Call(held.handle, 41, Int(1)); });
    ASSERT_TRUE(quorvex::test::waitFor([&] { return HangTable(held.observer.fd).size() == 1; }));
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(
        &other, IoctlArgs(ZQBINDER_DBG_WRITE_READ, DebugArgument(100 * 168, kHangStat, std::string()))));
    EXPECT_EQ("ioctl 0 ", other.readLine(10000));
    EXPECT_EQ(0, other.finish(10000));
    release.set_value();
    caller.join();
    pool.join();
}

}  // namespace
