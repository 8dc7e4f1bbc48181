#include "PCIPCThreadState.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "IpcSuite.h"
#include "IpcText.h"
#include "PCCryptography.h"
#include "PCError.h"
#include "PCHandler.h"
#include "PCParcel.h"
#include "PCProcessState.h"
#include "PCSemaphore.h"
#include "PCServiceManager.h"
#include "PCTask.h"
#include "PCThread.h"
#include "PCTime.h"
#include "PeerProcess.h"
#include "QZRMain.h"
#include "TestPaths.h"
#include "ThreadState.h"
#include "WaitFor.h"

using namespace QZR0400;

namespace {

const char kSecret[] = "the test system's shared secret";

// One broker for the suite; this process is a client of it, the services
// live in peer processes built on the library.
class PCIPCThreadStateTest : public IpcSuite {
protected:
    static void SetUpTestSuite() {
        StartBroker();
        // This process and its peers share one key.
        setenv("ZQIPC_SECRET", kSecret, 1);
        s_ready = s_ready && PCCryptography::SetSharedKey(kSecret, sizeof kSecret - 1);
    }
};

class Local : public PCBinder {};

// The process's pool threads now ("[BT]" and the program's name).
int PoolThreads() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            char name[32] = {};
            const int fd =
                open((std::string("/proc/self/task/") + entry->d_name + "/comm").c_str(), O_RDONLY);
            if (fd >= 0 && read(fd, name, sizeof name - 1) > 0 && std::strncmp(name, "[BT]", 4) == 0) ++count;
            if (fd >= 0) close(fd);
        }
        closedir(tasks);
    }
    return count;
}

// The process's open descriptors.
std::vector<int> OpenFds() {
    std::vector<int> fds;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') fds.push_back(std::atoi(entry->d_name));
        closedir(folder);
    }
    std::sort(fds.begin(), fds.end());
    return fds;
}

// A library thread that asks the service manager for a name, then ends
// when let go: the freed reply's buffer is given back to the driver as the
// thread's state ends.
class DriverThread : public PCThread {
public:
    PCSemaphore asked, ending;
    int result = -1;
    void t_Main() override {
        {
            PCParcel request, reply;
            const char descriptor[] = "zqbinder.os.IServiceManager";
            request.WriteString(descriptor, sizeof descriptor);
            request.WriteString("none", 5);
            result = PCIPCThreadState::Self()->transact(0, 1, request, &reply, 0);
        }
        asked.Give();
        ending.Take();
    }
};

// The thread's end includes leaving the driver: once Destroy returns,
// nothing of the thread talks to the broker (an ending process frees what
// such a talk would use). The broker stopped keeps that part of the end
// waiting (its answer wait), so it cannot finish unseen.
TEST_F(PCIPCThreadStateTest, AThreadHasLeftTheDriverWhenItsDestroyReturns) {
    DriverThread thread;
    ASSERT_TRUE(thread.asked.Create(0) && thread.ending.Create(0));
    const std::vector<int> before = OpenFds();
    ASSERT_TRUE(thread.Create("driver-thread", 0));
    thread.asked.Take();
    ASSERT_EQ(0, thread.result);
    ASSERT_EQ(0, kill(s_broker->pid(), SIGSTOP));
    thread.ending.Give();
    thread.Destroy();
    const std::vector<int> after = OpenFds();
    kill(s_broker->pid(), SIGCONT);
    std::vector<int> left;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(left));
    EXPECT_TRUE(left.empty()) << "the ended thread's connection to the broker is open";
    thread.asked.Destroy();
    thread.ending.Destroy();
}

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
                if (echo.ptr->Transact(13, &data, &reply) != 0) ++failed;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(0, failed.load());
    PCParcel data, reply;
    data.WriteInt32(0);
    ASSERT_EQ(0, echo.ptr->Transact(13, &data, &reply));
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

// A stopped server: by default a call waits for it as the driver does; with
// a call time-out it ends with TIMED_OUT, and the reply that comes once the
// server runs again is dropped, not taken for the next call's.
TEST_F(PCIPCThreadStateTest, ACallToAStoppedServerEndsWithItsTimeOutAndTheLateReplyIsDropped) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.stopped"));
    PCBinder_SP<PCBinder> echo = GetService("echo.stopped");
    ASSERT_TRUE(echo.ptr);
    auto call = [&](int32_t value, int32_t* answered) {
        PCParcel data, reply;
        data.WriteInt32(value);
        const int result = echo.ptr->Transact(1, &data, &reply);
        *answered = result == 0 ? reply.ReadInt32() : 0;
        return result;
    };
    ASSERT_EQ(PCIPCThreadState::WAIT_FOREVER, PCIPCThreadState::CallTimeout());
    ASSERT_EQ(0, kill(peer.pid(), SIGSTOP));
    ASSERT_TRUE(quorvex::test::waitUntilStopped(peer.pid()));
    std::atomic<bool> done{false};
    int32_t first = 0;
    std::thread waiting([&] {
        EXPECT_EQ(0, call(1, &first));
        done = true;
    });
    EXPECT_FALSE(quorvex::test::waitFor([&] { return done.load(); }, 500)) << "the default waits";
    ASSERT_EQ(0, kill(peer.pid(), SIGCONT));
    waiting.join();
    EXPECT_EQ(1, first);

    PCIPCThreadState::SetCallTimeout(300);
    ASSERT_EQ(0, kill(peer.pid(), SIGSTOP));
    ASSERT_TRUE(quorvex::test::waitUntilStopped(peer.pid()));
    const auto start = std::chrono::steady_clock::now();
    int32_t late = 0;
    EXPECT_EQ(PCErrorNumber::TIMED_OUT, call(2, &late));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::seconds(3));
    ASSERT_EQ(0, kill(peer.pid(), SIGCONT));
    int32_t own = 0;
    EXPECT_EQ(0, call(3, &own));
    EXPECT_EQ(3, own);
    PCIPCThreadState::SetCallTimeout(PCIPCThreadState::WAIT_FOREVER);
}

// The peer's only pool thread runs a handler that never ends: another
// caller's call is still answered, by the thread the pool asked for when
// its last idle thread took the first.
TEST_F(PCIPCThreadStateTest, AHandlerThatNeverEndsDoesNotStarveTheNextCaller) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.busy"));
    PCBinder_SP<PCBinder> echo = GetService("echo.busy");
    ASSERT_TRUE(echo.ptr);
    std::thread stuck([&] {
        PCParcel data, reply;
        echo.ptr->Transact(4, &data, &reply);  // ends with the peer
    });
    ASSERT_EQ("in call", peer.readLine(5000));
    std::atomic<int> answered{-1};
    std::thread next([&] {
        PCParcel data, reply;
        data.WriteInt32(7);
        answered = echo.ptr->Transact(1, &data, &reply) == 0 ? reply.ReadInt32() : 0;
    });
    EXPECT_TRUE(quorvex::test::waitFor([&] { return answered.load() >= 0; }));
    EXPECT_EQ(7, answered.load());
    kill(peer.pid(), SIGKILL);
    stuck.join();
    next.join();
}

// A service whose call of code 1 with Int32 1 makes the pool thread that
// runs it leave more returns unread than a thread may (its own calls to a
// handle that does not exist, never read), so that the broker ends that
// thread's connection while it runs the call; it answers Int32 7.
class LeavesItsReturnsUnread : public PCBinder {
public:
    int t_OnTransact(int code, PCParcel* data, PCParcel* reply) override {
        if (code != 1) return UNKNOWN_TRANSACTION;
        if (data->ReadInt32() == 1) {
            PCIPCThreadState* state = PCIPCThreadState::Self();
            PCParcel dead;
            dead.WriteInt32(0);
            for (int i = 0; i < 1025; ++i)
                state->writeTransactionData(static_cast<int>(CMD_TRANSACTION), ZQBINDER_FLAG_ACCEPT_FDS,
                                            0x7ffffff0, 1, dead, nullptr);
            state->talkWithDriver(false);
        }
        return reply->WriteInt32(7);
    }
};

// The child's side of the pool tests: a process of its own (a fork of this
// one, made before this one starts any thread for the test) with a driver
// connection of its own. Ends with what body returns.
template <typename Body>
pid_t ProcessOfItsOwn(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        PCIPCThreadState::shutdown();
        PCProcessState::Destroy();
        if (!PCProcessState::Create() || PCProcessState::Self()->driverFd < 0) _exit(90);
        std::fflush(stdout);
        _exit(body());
    }
    return child;
}

// Its exit status, 128 and the signal for one that was killed, -1 when it
// could not be waited for.
int ResultOf(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pool loop when the broker ends its thread's connection while a call
// runs on it (here the call's own doing; a stranger's flood or long call
// did the same before the broker kept them apart): the call fails for its
// caller, and the thread never waits on a connection no call can reach,
// nor sends its dropped reply there. A pool thread that is not the main
// one leaves the pool; the main one enters it again and serves the next
// call.
TEST_F(PCIPCThreadStateTest, APoolThreadWhoseConnectionEndsLeavesOrEntersAgain) {
    int toParent[2], toChild[2];
    ASSERT_EQ(0, pipe(toParent));
    ASSERT_EQ(0, pipe(toChild));
    auto say = [](int fd, char what) { return write(fd, &what, 1) == 1; };
    // What the other side said, within the hang bound ('?' for nothing).
    auto heard = [](int fd) {
        pollfd ready{fd, POLLIN, 0};
        char what = '?';
        if (poll(&ready, 1, quorvex::test::kHangMs) == 1 && read(fd, &what, 1) != 1) what = '?';
        return what;
    };
    const pid_t child = ProcessOfItsOwn([&] {
        static LeavesItsReturnsUnread object;
        PCServiceManager* manager = PCServiceManager::DefaultServiceManager();
        if (!manager || manager->AddService("pool.lost", PCBinder_SP<PCBinder>(&object)) != 0) return 91;
        std::thread([&] {
            PCIPCThreadState::Self()->JoinThreadPool(false);
            say(toParent[1], 'l');
        }).detach();
        say(toParent[1], 'r');
        if (heard(toChild[0]) != 'm') return 92;
        std::thread([&] {
            PCIPCThreadState::Self()->JoinThreadPool(true);
            say(toParent[1], 'x');  // the main thread left: never
        }).detach();
        say(toParent[1], 'm');
        return heard(toChild[0]) == 'e' ? 0 : 93;
    });
    EXPECT_EQ('r', heard(toParent[0]));
    PCBinder_SP<PCBinder> service = GetService("pool.lost");
    auto call = [&service](int flood) {
        PCParcel data, reply;
        data.WriteInt32(flood);
        const int error = service.ptr ? service.ptr->Transact(1, &data, &reply) : -1;
        return error != 0 ? error : reply.ReadInt32();
    };
    EXPECT_EQ(PCErrorNumber::DEAD_OBJECT, call(1));
    // The thread left the pool; then the main one runs.
    EXPECT_EQ('l', heard(toParent[0]));
    say(toChild[1], 'm');
    EXPECT_EQ('m', heard(toParent[0]));
    EXPECT_EQ(7, call(0));
    EXPECT_EQ(PCErrorNumber::DEAD_OBJECT, call(1));
    // In the pool again, it serves the next call.
    EXPECT_EQ(7, call(0));
    say(toChild[1], 'e');
    EXPECT_EQ(0, ResultOf(child));
    for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
}

// However often the driver asks for one more pool thread, at most the main
// thread and the maximum beside it run at once: those asked for meanwhile
// start as others end.
TEST_F(PCIPCThreadStateTest, ThePoolKeepsToItsMaximumAndStartsWhatWaitedAsThreadsEnd) {
    const int result = ResultOf(ProcessOfItsOwn([] {
        PCProcessState* process = PCProcessState::Self();
        process->StartThreadPool();
        const int asked = 40;
        for (int i = 0; i < asked; ++i) process->spawnPooledThread(false);
        int most = 0;
        // The broker ends the extra idle ones, and those that waited start.
        const bool all = quorvex::test::waitFor([&] {
            most = std::max(most, PoolThreads());
            pthread_mutex_lock(&process->lock);
            const bool started = process->nextPoolThreadNumber == asked + 2;
            pthread_mutex_unlock(&process->lock);
            return started;
        });
        std::printf("pool threads at most %d\n", most);
        std::fflush(stdout);
        return all ? (most <= 1 + PCProcessState::MAX_POOL_THREADS ? 0 : 95) : 96;
    }));
    EXPECT_EQ(0, result);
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

// An event line of the peer's handler: "event TYPE FORM P1 P2 P3 P4 TEXT pid
// PID uid UID".
std::string EventLine(unsigned long type, int form, long p1, long p2, long p3, long p4, const char* text) {
    return "event " + std::to_string(type) + " " + std::to_string(form) + " " + std::to_string(p1) + " " +
           std::to_string(p2) + " " + std::to_string(p3) + " " + std::to_string(p4) + " " + text + " pid " +
           std::to_string(getpid()) + " uid " + std::to_string(geteuid());
}

TEST_F(PCIPCThreadStateTest, EventsReachTheRemoteTaskWithTheCallerTheBrokerSaw) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.events"));
    PCBinder_SP<PCBinder> binder = GetService("echo.events.events");
    ASSERT_TRUE(binder.ptr);
    PCHandler remote(binder);
    EXPECT_FALSE(remote.FlagCreate());
    EXPECT_EQ(nullptr, remote.Task());

    // Values, synchronous and one-way.
    PTEvent event{};
    event.handler = &remote;
    event.type = 0x20001;
    event.param1 = 11;
    event.param2 = -22;
    event.param3 = 33;
    event.param4 = 44;
    ASSERT_EQ(1, PCTask::Send(&event, true, false));
    EXPECT_EQ(EventLine(0x20001, 0, 11, -22, 33, 44, "-"), peer.readLine(5000));
    event.type = 0x20002;
    ASSERT_EQ(1, PCTask::SendAsync(&event, false));
    EXPECT_EQ(EventLine(0x20002, 0, 11, -22, 33, 44, "-"), peer.readLine(5000));

    // A serialised object, in clear and encrypted; the sender's archive goes.
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure);
        PTEvent form1{};
        form1.handler = &remote;
        form1.type = 0x20003;
        IpcText text(secure ? "encrypted-words" : "plain-words");
        ASSERT_EQ(0, form1.WriteSerializable(&text, 5, 6, 7));
        if (secure) {
            ASSERT_TRUE(reinterpret_cast<PCArchive*>(form1.param1)->parcel.SetSecure());
        }
        ASSERT_EQ(1, PCTask::Send(&form1, true, false));
        EXPECT_EQ(0ul, form1.param1);
        EXPECT_EQ(EventLine(0x20003, 1, 0, 5, 6, 7, text.text.c_str()), peer.readLine(5000));
        ASSERT_EQ(0, form1.WriteSerializable(&text, 8, 9, 10));
        ASSERT_EQ(1, PCTask::SendAsync(&form1, true));
        EXPECT_EQ(EventLine(0x20003, 1, 0, 8, 9, 10, text.text.c_str()), peer.readLine(5000));
    }

    // The library's own types and unknown forms never cross: each is refused
    // with the reason, and the next event arrives.
    const struct {
        unsigned long type;
        unsigned long form;
    } refused[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0x20004, 2}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.type);
        PTEvent bad{};
        bad.handler = &remote;
        bad.type = r.type;
        bad.paramForm = r.form;
        EXPECT_EQ(0, PCTask::Send(&bad, true, false));
        EXPECT_EQ(PCErrorNumber::BAD_TYPE, PCError::Num());
    }
    event.type = 0x20005;
    ASSERT_EQ(1, PCTask::Send(&event, true, false));
    EXPECT_EQ(EventLine(0x20005, 0, 11, -22, 33, 44, "-"), peer.readLine(5000));
}

TEST_F(PCIPCThreadStateTest, ARemotePutIntoAFullRingFailsWithTheReceiversError) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.full"));
    PCBinder_SP<PCBinder> binder = GetService("echo.full.events");
    PCBinder_SP<PCBinder> echo = GetService("echo.full");
    ASSERT_TRUE(binder.ptr && echo.ptr);
    PCHandler remote(binder);
    PTEvent event{};
    event.handler = &remote;
    event.type = 0x2FFFE;  // holds the remote task
    ASSERT_EQ(1, PCTask::Send(&event, false, false));
    ASSERT_EQ(0u, peer.readLine(5000).find("event 196606 "));
    // The priority ring's 256 slots, each put accepted.
    event.type = 0x20001;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(1, PCTask::Send(&event, false, true)) << i;
    EXPECT_EQ(0, PCTask::Send(&event, true, true));
    EXPECT_EQ(PCErrorNumber::ERROR_PRIORITY_QUEUE_FULL, PCError::Num());
    PCParcel data, reply;
    ASSERT_EQ(0, echo.ptr->Transact(11, &data, &reply));
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0u, peer.readLine(5000).find("event 131073 ")) << i;
}

// Events of a process of another user reach a handler only where its
// program allowed that user.
TEST_F(PCIPCThreadStateTest, EventsFromAnotherUserAreRefusedUnlessItsUserIsAllowed) {
    const struct {
        std::vector<std::string> options;
        bool delivered;
    } cases[] = {
        {{}, false},
        {{"--allow-uid=65533"}, false},
        {{"--allow-uid=65534"}, true},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.options.empty() ? "nobody allowed" : one.options[0]);
        quorvex::test::PeerProcess peer;
        ASSERT_TRUE(StartPeer(&peer, "echo.guarded", one.options));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process of its own, of another user, with a driver connection
            // of its own.
            PCIPCThreadState::shutdown();
            PCProcessState::Destroy();
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
            if (!PCProcessState::Create() || PCProcessState::Self()->driverFd < 0) _exit(4);
            PCBinder_SP<PCBinder> binder = GetService("echo.guarded.events");
            if (!binder.ptr) _exit(5);
            PCHandler remote(binder);
            PTEvent event{};
            event.handler = &remote;
            event.type = 0x20001;
            const bool sent = PCTask::Send(&event, true, false) != 0;
            if (sent) _exit(0);
            _exit(PCError::Num() == PCErrorNumber::PERMISSION_DENIED ? 1 : 6);
        }
        int status = -1;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(one.delivered ? 0 : 1, WEXITSTATUS(status));
        const std::string seen = "event 131073 0 0 0 0 0 - pid " + std::to_string(child) + " uid 65534";
        if (one.delivered) {
            EXPECT_EQ(seen, peer.readLine(5000));
        }
    }
}

TEST_F(PCIPCThreadStateTest, AnEncryptedMebibyteWithTwoBindersAndADescriptorComesBackTheSame) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.large"));
    PCBinder_SP<PCBinder> echo = GetService("echo.large");
    ASSERT_TRUE(echo.ptr);
    Local first, second;
    const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PCParcel data;
    data.WriteInt32(0x5a5a5a5a);
    data.WriteBinder(PCBinder_SP<PCBinder>(&first));
    std::string filler(1 << 20, '\0');
    for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>(i * 13 + (i >> 9));
    data.Write(filler.data(), static_cast<int>(filler.size()));
    const uint32_t fdAt = data.DataPosition();
    data.WriteFileDescriptor(fd);
    data.WriteBinder(PCBinder_SP<PCBinder>(&second));
    const std::string sent(reinterpret_cast<const char*>(data.Data()), data.DataSize());
    ASSERT_TRUE(data.SetSecure());

    PCParcel reply;
    ASSERT_EQ(0, echo.ptr->Transact(8, &data, &reply));
    ASSERT_EQ(sent.size(), reply.DataSize());
    ASSERT_EQ(3u, reply.objectsCount());
    // Byte for byte, but for the descriptor the receiving process owns.
    EXPECT_TRUE(std::memcmp(sent.data(), reply.Data(), fdAt + 8) == 0);
    EXPECT_TRUE(std::memcmp(sent.data() + fdAt + 16, reply.Data() + fdAt + 16, sent.size() - fdAt - 16) == 0);
    reply.SetDataPosition(4);
    EXPECT_EQ(&first, reply.ReadBinder().ptr);
    reply.SetDataPosition(fdAt);
    const int back = reply.ReadFileDescriptor();
    struct stat mine, theirs;
    ASSERT_EQ(0, fstat(fd, &mine));
    ASSERT_EQ(0, fstat(back, &theirs));
    EXPECT_EQ(mine.st_ino, theirs.st_ino);
    EXPECT_NE(fd, back);
    EXPECT_EQ(&second, reply.ReadBinder().ptr);
    close(fd);
}

TEST_F(PCIPCThreadStateTest, MoreThanTheDirectLimitGoesThroughARegion) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.region"));
    PCBinder_SP<PCBinder> echo = GetService("echo.region");
    ASSERT_TRUE(echo.ptr);
    for (const auto& row : {std::make_pair(10240, false), {10241, true}}) {
        SCOPED_TRACE(row.first);
        PCParcel data, reply;
        data.Write(std::string(static_cast<size_t>(row.first), 'r').data(), row.first);
        ASSERT_EQ(0, echo.ptr->Transact(9, &data, &reply));
        EXPECT_EQ(row.second, reply.ReadBool());
        EXPECT_EQ(static_cast<int>(data.DataSize()), reply.ReadInt32());
        // The answer comes the same way: request, pid and uid.
        PCParcel echoed;
        ASSERT_EQ(0, echo.ptr->Transact(1, &data, &echoed));
        ASSERT_EQ(data.DataSize() + 8, echoed.DataSize());
        EXPECT_EQ(0, std::memcmp(data.Data(), echoed.Data(), data.DataSize()));
    }
}

TEST_F(PCIPCThreadStateTest, HostileParcelsFailAloneBeforeAnyHandlerRuns) {
    quorvex::test::PeerProcess peer;
    ASSERT_TRUE(StartPeer(&peer, "echo.hostile"));
    PCBinder_SP<PCBinder> echo = GetService("echo.hostile");
    ASSERT_TRUE(echo.ptr);
    // Encrypted: Int32 C, IV at 4, ciphertext at 20, then the tag.
    auto encrypted = [](PCParcel* parcel) {
        parcel->WriteInt32(1);
        parcel->WriteInt32(2);
        parcel->SetSecure();
        parcel->EncryptParcel();
    };
    auto overwrite = [](PCParcel* parcel, uint32_t at, int word) {
        const uint32_t end = parcel->DataPosition();
        parcel->SetDataPosition(at);
        parcel->WriteInt32(word);
        parcel->SetDataPosition(end);
    };
    // A region header by hand: descriptor, size, flags.
    auto header = [](PCParcel* parcel, int fd, int size) {
        parcel->createShmMemory(4096);
        parcel->WriteFileDescriptor(fd);
        parcel->WriteInt32(size);
        parcel->WriteInt32(0);
    };
    const int unsealed = memfd_create("ZQ_BINDER_SHM", MFD_ALLOW_SEALING | MFD_CLOEXEC);
    ASSERT_EQ(0, ftruncate(unsealed, 20480));
    // A sealed region of one page.
    PCParcel small, sealed;
    small.WriteInt32(1);
    ASSERT_EQ(0, PCBinder::createSharedMemParcel(&sealed, &small));
    sealed.SetDataPosition(0);
    const struct {
        const char* name;
        std::function<void(PCParcel*)> build;
        int error;
    } rows[] = {
        {"bad tag",
         [&](PCParcel* p) {
             encrypted(p);
             overwrite(p, 24, 0x01020304);
         },
         PCErrorNumber::DECRYPTION_ERROR},
        {"ciphertext beyond the data",
         [&](PCParcel* p) {
             encrypted(p);
             overwrite(p, 0, 4096);
         },
         PCErrorNumber::BAD_VALUE},
        {"unsealed region", [&](PCParcel* p) { header(p, unsealed, 20000); }, PCErrorNumber::BAD_VALUE},
        {"header beyond its region", [&](PCParcel* p) { header(p, sealed.ReadFileDescriptor(), 20000); },
         PCErrorNumber::BAD_VALUE},
        {"unknown handle",
         [](PCParcel* p) {
             p->WriteObject({ZQBINDER_TYPE_HANDLE, ZQBINDER_FLAT_FLAGS, 999, 0}, true);
         },
         PCErrorNumber::FAILED_TRANSACTION},
        {"descriptor that is not open", [](PCParcel* p) { p->WriteFileDescriptor(987); }, -EBADF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        PCParcel data, reply;
        row.build(&data);
        // Code 3 counts each call that reaches the handler.
        EXPECT_EQ(row.error, echo.ptr->Transact(3, &data, &reply));
        PCParcel plain, count;
        ASSERT_EQ(0, echo.ptr->Transact(6, &plain, &count));
        EXPECT_EQ(0, count.ReadInt32());
    }
    close(unsealed);
    // The bad tag was queued in the receiver; the server runs on.
    PCParcel plain, errors;
    ASSERT_EQ(0, echo.ptr->Transact(10, &plain, &errors));
    EXPECT_EQ(1, errors.ReadInt32());
    PCParcel data, reply;
    data.WriteInt32(9);
    EXPECT_EQ(0, echo.ptr->Transact(1, &data, &reply));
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
    __atomic_store_n(&seen->second, true, __ATOMIC_RELEASE);  // the name was written before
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
        ASSERT_TRUE(quorvex::test::waitFor([&] { return __atomic_load_n(&seen.second, __ATOMIC_ACQUIRE); }));
        EXPECT_EQ(c.shown, seen.first);
    }
}

// A list of the process's threads (a peer's "[BT]" pool threads, say) is
// read right after the thread was made: it must show the name by then, not
// once the new thread has run.
int HoldUntilReleased(void* argument) {
    auto* released = static_cast<std::atomic<bool>*>(argument);
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

TEST(PCThreadLayerTest, ANamedThreadShowsItsNameOnceItsCreationReturns) {
    // The threads are detached and may look after the test has returned.
    static std::atomic<bool> released{false};
    std::vector<std::string> unnamed;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "held #" + std::to_string(i);
        ASSERT_TRUE(CreateRawThreadEtc(HoldUntilReleased, &released, name.c_str(), 0, 0, nullptr));
        if (!quorvex::test::threadNames(getpid()).count(name)) unnamed.push_back(name);
    }
    released = true;
    EXPECT_EQ(std::vector<std::string>(), unnamed);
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
