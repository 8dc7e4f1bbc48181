#include "PCIPCThreadState.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "IpcSuite.h"
#include "PCParcel.h"
#include "PCProcessState.h"
#include "PCServiceManager.h"
#include "PCTime.h"
#include "PeerProcess.h"
#include "QZRMain.h"
#include "TestPaths.h"
#include "ThreadState.h"
#include "WaitFor.h"

using namespace QZR0400;

namespace {

// One broker for the suite; this process is a client of it, the services
// live in peer processes built on the library.
class PCIPCThreadStateTest : public IpcSuite {
protected:
    static void SetUpTestSuite() { StartBroker(); }
};

class Local : public PCBinder {};

TEST_F(PCIPCThreadStateTest, CallsReachThePeerWithTheCallerAndItsAnswers) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.calls"));
    EXPECT_TRUE(quorvex::test::threadNames(peer.pid()).count("[BT]zqpeer #1"));
    PCBinder_SP<PCBinder> echo = GetService("echo.calls");
    ASSERT_TRUE(echo.ptr);
    ASSERT_FALSE(echo.ptr->IsNative());

    PCParcel data, reply;
    data.WriteInt32(0x11223344);
    data.WriteString("payload", 8);
    ASSERT_EQ(0, echo.ptr->Transact(1, &data, &reply));
    ASSERT_EQ(data.DataSize() + 8, reply.DataSize());
    EXPECT_EQ(0, std::memcmp(data.Data(), reply.Data(), data.DataSize()));
    reply.SetDataPosition(data.DataSize());
    EXPECT_EQ(getpid(), reply.ReadInt32());
    EXPECT_EQ(static_cast<int>(geteuid()), reply.ReadInt32());

    // A failing handler's code comes back as the call's result.
    PCParcel failed;
    EXPECT_EQ(12345, echo.ptr->Transact(2, &data, &failed));
    EXPECT_EQ(12345, failed.ErrorCheck());

    // A one-way call returns without an answer; it still arrives.
    EXPECT_EQ(0, echo.ptr->TransactAsync(3, &data));
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] {
            PCParcel count;
            return echo.ptr->Transact(6, &data, &count) == 0 && count.ReadInt32() == 1;
        },
        5000));
    EXPECT_EQ(PCBinder::UNKNOWN_TRANSACTION, echo.ptr->Transact(77, &data, &reply));
}

// Many callers at once: the peer's pool threads grow and hand every call to
// one task in turn; none is lost or counted twice.
TEST_F(PCIPCThreadStateTest, PoolThreadsHandConcurrentCallsToATask) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.task"));
    PCBinder_SP<PCBinder> echo = GetService("echo.task");
    ASSERT_TRUE(echo.ptr);
    const int callers = 8, calls = 25;
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < calls; ++n) {
                PCParcel data, reply;
                data.WriteInt32(1);
                if (echo.ptr->Transact(9, &data, &reply) != 0) ++failed;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failed.load());
    PCParcel data, reply;
    data.WriteInt32(0);
    ASSERT_EQ(0, echo.ptr->Transact(9, &data, &reply));
    EXPECT_EQ(callers * calls, reply.ReadInt32());
}

// Waits issued from many threads while the name is being added: each
// returns with the service once it exists.
TEST_F(PCIPCThreadStateTest, GetServiceWaitsRaceTheServicesArrival) {
    std::vector<std::thread> threads;
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            PCBinder_SP<PCBinder> found =
                PCServiceManager::DefaultServiceManager()->GetServiceWait("echo.race");
            PCParcel data, reply;
            data.WriteInt32(5);
            if (found.ptr && found.ptr->Transact(1, &data, &reply) == 0 && reply.ReadInt32() == 5) ++answered;
        });
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.race"));
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(6, answered.load());
}

TEST_F(PCIPCThreadStateTest, AnEpochSetInOneProcessShowsInAnother) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.epoch"));
    PCBinder_SP<PCBinder> echo = GetService("echo.epoch");
    ASSERT_TRUE(echo.ptr);
    const int64_t wanted = static_cast<int64_t>(time(nullptr)) + 86400 * 400;
    ASSERT_EQ(0, PCTime::SetEpochTime(wanted));
    const int64_t own = PCTime::EpochTime();
    PCParcel data, reply;
    ASSERT_EQ(0, echo.ptr->Transact(7, &data, &reply));
    const int64_t theirs = reply.ReadInt64();
    PCTime::SetEpochTime(static_cast<int64_t>(time(nullptr)));
    EXPECT_NEAR(static_cast<double>(wanted), static_cast<double>(own), 2.0);
    EXPECT_NEAR(static_cast<double>(wanted), static_cast<double>(theirs), 2.0);
    // Back to the system's time for the tests that follow.
    EXPECT_NEAR(static_cast<double>(time(nullptr)), static_cast<double>(PCTime::EpochTime()), 2.0);
}

TEST_F(PCIPCThreadStateTest, ARequestWithAnErrorIsRefusedBeforeTheDriver) {
    PCParcel data, reply;
    data.SetError(PCErrorNumber::BAD_VALUE);
    PCIPCThreadState* state = PCIPCThreadState::Self();
    const uint32_t queued = state->out.DataSize();
    EXPECT_EQ(PCErrorNumber::BAD_VALUE, state->transact(0, 1, data, &reply, 0));
    EXPECT_EQ(PCErrorNumber::BAD_VALUE, reply.ErrorCheck());
    EXPECT_EQ(queued, state->out.DataSize());
    EXPECT_EQ(PCErrorNumber::BAD_VALUE, state->clearLastError());
    EXPECT_EQ(0, state->clearLastError());
}

TEST_F(PCIPCThreadStateTest, APeerKilledMidCallGivesDeadObjectWithinASecond) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.doomed"));
    PCBinder_SP<PCBinder> doomed = GetService("echo.doomed");
    ASSERT_TRUE(doomed.ptr);
    int result = 0;
    std::chrono::steady_clock::time_point ended;
    std::thread caller([&] {
        PCParcel data, reply;
        result = doomed.ptr->Transact(4, &data, &reply);
        ended = std::chrono::steady_clock::now();
    });
    // The call is under way once the handler says so.
    ASSERT_EQ("in call", peer.readLine(5000));
    const auto killed = std::chrono::steady_clock::now();
    kill(peer.pid(), SIGKILL);
    caller.join();
    EXPECT_EQ(PCErrorNumber::DEAD_OBJECT, result);
    EXPECT_LT(ended - killed, std::chrono::seconds(1));
    PCParcel data, reply;
    EXPECT_EQ(PCErrorNumber::DEAD_OBJECT, doomed.ptr->Transact(1, &data, &reply));
}

TEST_F(PCIPCThreadStateTest, TimeAndBoardValuesAreSharedThroughTheDriver) {
    PCIPCThreadState* state = PCIPCThreadState::Self();
    EXPECT_EQ(0, state->SetTimeInDriver(1234567890ul));
    unsigned long value = 0;
    EXPECT_EQ(0, state->GetTimeInDriverWait(&value));
    EXPECT_EQ(1234567890ul, value);
    EXPECT_EQ(0, state->SetTimeInDriver(0));  // the epoch offset of the tests that follow
    EXPECT_EQ(0, PCProcessState::Self()->WritetBoardInfo(77));
    int board = 0;
    EXPECT_EQ(0, PCProcessState::Self()->ReadBoardInfo(&board));
    EXPECT_EQ(77, board);
    uint32_t version = 9;
    EXPECT_EQ(0, state->GetDebugVersionInfo(&version));
    EXPECT_EQ(0u, version);
}

TEST_F(PCIPCThreadStateTest, WithoutADriverCallsFailBoundedAndShutdownEndsThreadStates) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A process of its own: its copy of the parent's state goes first.
        PCProcessState::Destroy();
        PCProcessState::setSingleProcess(true);
        PCProcessState* process = PCProcessState::Create();
        int board = 0;
        const bool noInit = process && process->driverFd == -1 &&
                            process->WritetBoardInfo(1) == PCErrorNumber::NO_INIT &&
                            process->ReadBoardInfo(&board) == PCErrorNumber::NO_INIT;
        PCIPCThreadState::shutdown();
        if (!noInit || PCIPCThreadState::Self() != nullptr) _exit(1);
        // A manager that never answers: registering the agent gives up
        // after its 50 tries, 100 ms apart.
        Local agent;
        const auto start = std::chrono::steady_clock::now();
        const int result =
            PCServiceManager::DefaultServiceManager()->RegisterRPCAgent(PCBinder_SP<PCBinder>(&agent));
        const auto took = std::chrono::steady_clock::now() - start;
        _exit(result == PCErrorNumber::TIMED_OUT && took > std::chrono::milliseconds(4500) &&
                      took < std::chrono::seconds(10)
                  ? 0
                  : 2);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(PCIPCThreadStateTest, ServiceManagerChecksItsArgumentsAndFindsServices) {
    PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
    ASSERT_TRUE(manager);
    Local local;
    PCBinder_SP<PCBinder> mine(&local);
    EXPECT_EQ(PCErrorNumber::NAME_NOT_FOUND, manager->AddService("", mine));
    EXPECT_EQ(PCErrorNumber::NAME_NOT_FOUND, manager->AddService(nullptr, mine));
    PCBinder_SP<PCBinder> proxy(new PCBinder(5));
    EXPECT_EQ(PCErrorNumber::INVALID_OPERATION, manager->AddService("proxy.name", proxy));
    EXPECT_FALSE(manager->GetService("not.there").ptr);

    // The calling process's own service comes back as the object itself.
    ASSERT_EQ(0, manager->AddService("local.one", mine));
    PCBinder_SP<PCBinder> found = manager->GetService("local.one");
    EXPECT_EQ(&local, found.ptr);
    EXPECT_EQ(0, manager->RegisterRPCAgent(mine));
    EXPECT_EQ(0, manager->DebugTransact(1, 2));
    EXPECT_EQ(0, manager->SyncServiceList(true));

    // A wait issued before the name exists returns once a peer adds it.
    PCBinder_SP<PCBinder> waited;
    std::thread waiter([&] { waited = manager->GetServiceWait("echo.late"); });
    quorvex::test::PeerProcess peer;
    EXPECT_TRUE(StartPeer(&peer, "echo.late"));
    waiter.join();
    ASSERT_TRUE(waited.ptr);
    EXPECT_FALSE(waited.ptr->IsNative());
    PCParcel data, reply;
    data.WriteInt32(9);
    EXPECT_EQ(0, waited.ptr->Transact(1, &data, &reply));
}

struct NameCase {
    const char* given;
    const char* shown;
};

int RecordName(void* argument) {
    auto* seen = static_cast<std::pair<std::string, bool>*>(argument);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen->first = name;
    seen->second = true;
    return 0;
}

TEST(PCThreadLayerTest, ThreadNamesKeepTheEndOfDottedNamesWithoutAnAtSign) {
    const NameCase cases[] = {
        {"com.example.pool", "om.example.pool"},      // 16 characters with a dot: the last 15
        {"abcdefgh.ijklmnopqrs", "fgh.ijklmnopqrs"},  // 20
        {"user@host.example.org", "user@host.examp"},
        {"no dots in this name", "no dots in this"},
        {"short.name", "short.name"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.given);
        std::pair<std::string, bool> seen{"", false};
        ASSERT_TRUE(CreateRawThreadEtc(RecordName, &seen, c.given, 0, 0, nullptr));
        ASSERT_TRUE(
            quorvex::test::waitFor([&] { return __atomic_load_n(&seen.second, __ATOMIC_ACQUIRE); }, 5000));
        EXPECT_EQ(c.shown, seen.first);
    }
}

class SelfWaiter : public Thread {
public:
    bool threadLoop() override {
        result = requestExitAndWait();
        return false;
    }
    std::atomic<int> result{-1};
};

TEST(PCThreadLayerTest, WaitingForItselfWouldBlockAndAnotherThreadWaitsForTheEnd) {
    SelfWaiter thread;
    ASSERT_EQ(0, thread.run("self-waiter", 0, 0));
    EXPECT_EQ(0, thread.requestExitAndWait());
    EXPECT_EQ(PCErrorNumber::WOULD_BLOCK, thread.result.load());
    // Runs again after it ended; a running thread refuses a second run.
    ASSERT_EQ(0, thread.run("self-waiter", 0, 0));
    thread.requestExitAndWait();
}

}  // namespace
