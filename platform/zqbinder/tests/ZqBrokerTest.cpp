#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "HexText.h"
#include "ThreadState.h"
#include "WaitFor.h"
#include "ZqBinderTestSupport.h"
#include "ZqWire.h"

using namespace zqtest;

namespace {

class ZqBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ASSERT_TRUE(broker.start());
    }
    Broker broker;
};

int IntRequest(int fd, unsigned long request, int value, int* out = nullptr) {
    const int result = ZqDeviceIoctl(fd, request, &value);
    if (out) *out = value;
    return result;
}

// Runs a pool thread of the process that executes one incoming call with
// handler and replies with what it returns.
template <typename Handler>
std::thread Serve(const Process& process, Handler handler) {
    return std::thread([&process, handler] {
        Thread pool(process);
        pool.Command(CMD_ENTER_THREAD);
        const std::vector<Returned> got = pool.Until(RET_TRANSACTION);
        if (got.empty()) return;
        std::vector<uint32_t> offsets;
        const std::string reply = handler(got.back(), &offsets);
        pool.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, reply, offsets);
        pool.Until(RET_TRANSACTION_COMPLETE);
    });
}

TEST_F(ZqBrokerTest, DeviceRequestsAnswerAndShareValuesBetweenProcesses) {
    Process first, second;
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    ASSERT_NE(first.area, MAP_FAILED);
    int version = 0;
    EXPECT_EQ(0, IntRequest(first.fd, ZQBINDER_VERSION, 0, &version));
    EXPECT_EQ(11, version);
    EXPECT_EQ(0, IntRequest(first.fd, ZQBINDER_SET_MAX_THREADS, 15));
    EXPECT_EQ(0, IntRequest(first.fd, ZQBINDER_WRITE_BOARD_INFO, 0x5a5a));
    int board = 0;
    EXPECT_EQ(0, IntRequest(second.fd, ZQBINDER_READ_BOARD_INFO, 0, &board));
    EXPECT_EQ(0x5a5a, board);
    int debugVersion = -1;
    EXPECT_EQ(0, IntRequest(second.fd, ZQBINDER_DEBUG_VERSION, 0, &debugVersion));
    EXPECT_EQ(0, debugVersion);
    // The broker serves handle 0 itself; unknown requests are refused.
    EXPECT_EQ(-1, IntRequest(first.fd, ZQBINDER_SET_CONTEXT_MGR, 0));
    EXPECT_EQ(EBUSY, errno);
    EXPECT_EQ(-1, IntRequest(first.fd, _IOW('b', 99, int), 0));
    EXPECT_EQ(EINVAL, errno);

    // A waiting time read returns once another process sets the value.
    unsigned long waited = 0;
    int waitResult = -2;
    std::thread waiter([&] { waitResult = ZqDeviceIoctl(second.fd, ZQBINDER_GET_TIME_WAIT, &waited); });
    unsigned long epoch = 1900000000ul;
    EXPECT_EQ(0, ZqDeviceIoctl(first.fd, ZQBINDER_SET_TIME, &epoch));
    waiter.join();
    EXPECT_EQ(0, waitResult);
    EXPECT_EQ(epoch, waited);
    unsigned long read = 0;
    EXPECT_EQ(0, ZqDeviceIoctl(second.fd, ZQBINDER_GET_TIME, &read));
    EXPECT_EQ(epoch, read);
}

TEST_F(ZqBrokerTest, CallReachesTheServiceWithTheSenderTheBrokerSaw) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("demo.echo", 7));
    // A live process's name is not taken over by another.
    EXPECT_EQ(10000010, clientMain.AddService("demo.echo", 8));
    EXPECT_EQ(0u, clientMain.GetService("no.such.name"));
    const uint32_t handle = clientMain.GetService("demo.echo");
    ASSERT_NE(0u, handle);

    Returned seen;
    std::thread pool = Serve(server, [&seen](const Returned& call, std::vector<uint32_t>*) {
        seen = call;
        return std::string(call.data.rbegin(), call.data.rend());
    });
    const std::string request = "0123456789abcdef";
    clientMain.Transaction(CMD_TRANSACTION, handle, 42, 0, request, {}, 4321);
    Returned reply;
    for (const Returned& one : clientMain.Until(RET_REPLY))
        if (one.word == RET_REPLY) reply = one;
    pool.join();
    EXPECT_EQ(7u, seen.record.target);
    EXPECT_EQ(7u, seen.record.cookie);
    EXPECT_EQ(42u, seen.record.code);
    EXPECT_EQ(getpid(), seen.record.sender_pid);  // not the 4321 the sender wrote
    EXPECT_EQ(geteuid(), seen.record.sender_euid);
    EXPECT_EQ(request, seen.data);
    ASSERT_EQ(RET_REPLY, reply.word);
    EXPECT_EQ(std::string(request.rbegin(), request.rend()), reply.data);
}

TEST_F(ZqBrokerTest, GetServiceWaitReturnsOnceTheNameIsAdded) {
    Process server, client;
    uint32_t handle = 0;
    Thread waiting(client);
    waiting.Transaction(CMD_TRANSACTION_WAIT, 0, 0x7FFF8D86, 0, Str(Descriptor()) + Str("late.name"));
    std::vector<Returned> first;
    ASSERT_EQ(0, waiting.Talk(&first));
    // The request is taken and parked: its completion comes, its reply not.
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(RET_TRANSACTION_COMPLETE, first[0].word);
    Thread adding(server);
    EXPECT_EQ(0, adding.AddService("late.name", 3));
    for (const Returned& one : waiting.Until(RET_REPLY))
        if (one.word == RET_REPLY && one.data.size() == sizeof(Flat)) {
            Flat flat;
            std::memcpy(&flat, one.data.data(), sizeof flat);
            EXPECT_EQ(kHandle, flat.type);
            handle = flat.binder;
        }
    EXPECT_NE(0u, handle);
}

// A wait for a name that never comes ends at the broker's deadline with a
// time-out, which the library takes as TIMED_OUT (an empty reference for
// GetServiceWait); a one-way wait is not kept at all, and a wait whose name
// comes in time is answered.
TEST(ZqBrokerWaits, AServiceWaitEndsAtItsDeadline) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    const int kWaitMs = 300;
    Broker broker;
    ASSERT_TRUE(broker.start({"--service-wait-ms", std::to_string(kWaitMs)}));
    Process client, server;
    Thread oneWay(client), waiting(client), answered(client);
    oneWay.Transaction(CMD_TRANSACTION_WAIT, 0, 0x7FFF8D86, ZQBINDER_FLAG_ONE_WAY,
                       Str(Descriptor()) + Str("never.comes"));
    EXPECT_FALSE(oneWay.Until(RET_TRANSACTION_COMPLETE).empty());
    // The call's own time-out, far later, ends the wait when the broker
    // does not.
    const uint32_t before = ZqDeviceSetCallTimeout(20 * kWaitMs);
    const auto start = Clock::now();
    waiting.Transaction(CMD_TRANSACTION_WAIT, 0, 0x7FFF8D86, 0, Str(Descriptor()) + Str("never.comes"));
    answered.Transaction(CMD_TRANSACTION_WAIT, 0, 0x7FFF8D86, 0, Str(Descriptor()) + Str("comes.soon"));
    std::vector<Returned> first;
    ASSERT_EQ(0, answered.Talk(&first));
    Thread adding(server);
    EXPECT_EQ(0, adding.AddService("comes.soon", 3));
    const std::vector<Returned> reply = answered.Until(RET_REPLY);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(sizeof(Flat), reply.back().data.size());
    const std::vector<Returned> ended = waiting.Until(RET_ERROR);
    const Ms took = std::chrono::duration_cast<Ms>(Clock::now() - start);
    ZqDeviceSetCallTimeout(before);
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(Int(-ETIMEDOUT), ended.back().payload);
    EXPECT_GE(took.count(), kWaitMs);
    EXPECT_LT(took.count(), 10 * kWaitMs);
}

TEST_F(ZqBrokerTest, ObjectsAreTranslatedAndDescriptorsPassed) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("objects", 5));
    const uint32_t handle = clientMain.GetService("objects");
    ASSERT_NE(0u, handle);
    // A service's own process gets its local object back, not a handle.
    EXPECT_EQ(5u, serverMain.GetService("objects"));

    const int memfd = memfd_create("payload", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    ASSERT_GE(memfd, 0);
    struct stat sent;
    ASSERT_EQ(0, fstat(memfd, &sent));
    Returned seen;
    struct stat received {};
    std::thread pool = Serve(server, [&](const Returned& call, std::vector<uint32_t>* offsets) {
        seen = call;
        Flat fd;
        std::memcpy(&fd, call.data.data() + 20, sizeof fd);
        fstat(static_cast<int>(fd.binder), &received);
        close(static_cast<int>(fd.binder));
        // Sends the client's binder back as the handle the server got.
        *offsets = {0};
        return call.data.substr(4, 16);
    });
    const std::string data = Int(1) + Object(kBinder, 99, 99) + Object(kFd, static_cast<uint32_t>(memfd), 0);
    const Returned reply = clientMain.Call(handle, 1, data, {4, 20});
    pool.join();
    close(memfd);
    ASSERT_EQ(2u, seen.offsets.size());
    Flat binder;
    std::memcpy(&binder, seen.data.data() + 4, sizeof binder);
    EXPECT_EQ(kHandle, binder.type);  // another process's object arrives as a handle
    EXPECT_EQ(0u, binder.cookie);     // and never with the owner's cookie
    EXPECT_EQ(sent.st_ino, received.st_ino);
    EXPECT_EQ(sent.st_dev, received.st_dev);
    ASSERT_EQ(RET_REPLY, reply.word);
    ASSERT_EQ(16u, reply.data.size());
    Flat back;
    std::memcpy(&back, reply.data.data(), sizeof back);
    EXPECT_EQ(kBinder, back.type);
    EXPECT_EQ(99u, back.binder);
    EXPECT_EQ(99u, back.cookie);
}

// The device layer sends the descriptors of all calls of one write in
// their order: each call gets its own.
TEST_F(ZqBrokerTest, EachCallOfAWriteGetsItsOwnDescriptors) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("files", 5));
    const uint32_t handle = clientMain.GetService("files");
    ASSERT_NE(0u, handle);
    ino_t sent[2];
    int files[2];
    for (int i = 0; i < 2; ++i) {
        files[i] = memfd_create("one of two", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(files[i], 0);
        struct stat node;
        ASSERT_EQ(0, fstat(files[i], &node));
        sent[i] = node.st_ino;
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY,
                               Int(i) + Object(kFd, static_cast<uint32_t>(files[i])), {4});
    }
    std::vector<Returned> none;
    ASSERT_EQ(0, clientMain.Talk(&none));
    for (int file : files) close(file);
    Thread pool(server);
    pool.Command(CMD_ENTER_THREAD);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::vector<Returned> got = pool.Until(RET_TRANSACTION);
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(20u, got.back().data.size());
        Flat fd;
        std::memcpy(&fd, got.back().data.data() + 4, sizeof fd);
        struct stat received {};
        EXPECT_EQ(0, fstat(static_cast<int>(fd.binder), &received));
        close(static_cast<int>(fd.binder));
        EXPECT_EQ(Int(i), got.back().data.substr(0, 4));
        EXPECT_EQ(sent[i], received.st_ino);
    }
}

TEST_F(ZqBrokerTest, HostileTransactionsFailAloneAndTheBrokerRunsOn) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("victim", 9));
    const uint32_t handle = clientMain.GetService("victim");
    ASSERT_NE(0u, handle);
    const std::string two = Object(kBinder, 1, 1) + Object(kBinder, 2, 2);
    const struct {
        const char* what;
        uint32_t target;
        std::string data;
        std::vector<uint32_t> offsets;
        uint32_t expected;
    } cases[] = {
        {"unaligned offset", handle, two, {2}, RET_FAILED_REPLY},
        {"object past the data", handle, two, {24}, RET_FAILED_REPLY},
        {"overlapping objects", handle, two, {0, 8}, RET_FAILED_REPLY},
        {"descending objects", handle, two, {16, 0}, RET_FAILED_REPLY},
        {"unknown handle object", handle, Object(kHandle, 777), {0}, RET_FAILED_REPLY},
        {"unknown object type", handle, Object(0x12345678, 1), {0}, RET_FAILED_REPLY},
        {"binder id 0", handle, Object(kBinder, 0), {0}, RET_FAILED_REPLY},
        {"unknown target handle", 555, Int(1), {}, RET_DEAD_REPLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, clientMain.Call(c.target, 1, c.data, c.offsets).word);
    }
    // A descriptor that is not open is refused before anything is sent.
    clientMain.Transaction(CMD_TRANSACTION, handle, 1, 0, Object(kFd, 0x7fffffff), {0});
    std::vector<Returned> none;
    EXPECT_EQ(-1, clientMain.Talk(&none));
    EXPECT_EQ(EBADF, errno);
    // Malformed service-manager requests get an error answer.
    const Returned bad = clientMain.Call(0, 1, Int(1000) + "x");
    ASSERT_EQ(RET_REPLY, bad.word);
    EXPECT_EQ(Int(10000005), bad.data);
    std::thread pool = Serve(server, [](const Returned& call, std::vector<uint32_t>*) { return call.data; });
    EXPECT_EQ(Int(17), clientMain.Call(handle, 1, Int(17)).data);
    pool.join();
}

TEST_F(ZqBrokerTest, DeathOfTheServerFailsTheCallAndItsNames) {
    Process client;
    Thread clientMain(client);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The server: registers, takes the call and never answers.
        Process server;
        Thread pool(server);
        if (pool.AddService("doomed", 4) != 0) _exit(2);
        pool.Command(CMD_ENTER_THREAD);
        pool.Until(RET_TRANSACTION);
        pause();
        _exit(0);
    }
    const uint32_t handle = clientMain.GetService("doomed", 0x7FFF8D86);
    ASSERT_NE(0u, handle);
    clientMain.Transaction(CMD_TRANSACTION, handle, 1, 0, Int(1));
    std::vector<Returned> first;
    ASSERT_EQ(0, clientMain.Talk(&first));
    ASSERT_EQ(RET_TRANSACTION_COMPLETE, first.at(0).word);
    const auto killed = std::chrono::steady_clock::now();
    kill(child, SIGKILL);
    const std::vector<Returned> rest = clientMain.Until(RET_DEAD_REPLY);
    const auto took = std::chrono::steady_clock::now() - killed;
    waitpid(child, nullptr, 0);
    ASSERT_FALSE(rest.empty());
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(RET_DEAD_REPLY, clientMain.Call(handle, 1, Int(2)).word);
    EXPECT_EQ(0u, clientMain.GetService("doomed"));
    // The name is free again.
    EXPECT_EQ(0, clientMain.AddService("doomed", 11));
}

TEST_F(ZqBrokerTest, ALiveProcesssNameIsNeverTakenOver) {
    Process owner, other;
    Thread ownerMain(owner), otherMain(other);
    ASSERT_EQ(0, ownerMain.AddService("kept.name", 6));
    EXPECT_EQ(10000010, otherMain.AddService("kept.name", 9));
    // Even with its object gone, the name stays its owner's while the owner
    // lives; the owner itself may place another object under it.
    ownerMain.Command(CMD_DEL_BINDER_NODE, 6);
    std::vector<Returned> none;
    ASSERT_EQ(0, ownerMain.Talk(&none, 0));
    EXPECT_EQ(10000010, otherMain.AddService("kept.name", 9));
    EXPECT_EQ(0, ownerMain.AddService("kept.name", 7));
    EXPECT_EQ(7u, ownerMain.GetService("kept.name"));
    EXPECT_EQ(10000010, otherMain.AddService("kept.name", 9));
    // Its names die with it.
    owner.Close();
    EXPECT_TRUE(quorvex::test::waitFor([&] { return otherMain.GetService("kept.name") == 0; }));
    EXPECT_EQ(0, otherMain.AddService("kept.name", 9));
    EXPECT_EQ(9u, otherMain.GetService("kept.name"));
}

// A process of another user (not root) adds a name only where the broker
// was told to allow that user; the caller is a real process running as
// nobody.
TEST(ZqBrokerUsers, AnotherUsersNamesNeedItsUserAllowed) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    if (geteuid() != 0) GTEST_SKIP() << "running a caller as another user (nobody) needs root";
    const struct {
        std::vector<std::string> options;
        int32_t answer;
    } cases[] = {
        {{}, 10000008},
        {{"--allow-uid", "65533"}, 10000008},
        {{"--allow-uid", "65533", "--allow-uid", "65534"}, 0},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.options.size());
        Broker broker;
        ASSERT_TRUE(broker.start(one.options));
        quorvex::test::PeerProcess other;
        ASSERT_TRUE(LaunchAsNobody(&other, {"--add", "other.user"}));
        EXPECT_EQ("added " + std::to_string(one.answer), other.readLine(10000));
        Process process;
        Thread main(process);
        // The name is there exactly when it was added, while its process lives.
        EXPECT_EQ(one.answer == 0, main.GetService("other.user") != 0);
        EXPECT_EQ(0, other.finish(10000));
    }
}

TEST(ZqBrokerUsers, AnAllowedUserAndAUsersCapMustBeNumbers) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    const struct {
        const char* option;
        const char* bad;
    } cases[] = {{"--allow-uid", ""},
                 {"--allow-uid", "nobody"},
                 {"--allow-uid", "-1"},
                 {"--allow-uid", "12x"},
                 {"--allow-uid", "4294967295"},
                 {"--connections-per-user", "0"},
                 {"--connections-per-user", "-3"},
                 {"--connections-per-user", "many"},
                 {"--service-wait-ms", "0"},
                 {"--service-wait-ms", "soon"}};
    for (const auto& c : cases) {
        Broker broker;
        EXPECT_FALSE(broker.start({c.option, c.bad})) << c.option << " " << c.bad;
    }
}

// How long a new session and one request on it take.
std::chrono::milliseconds FreshRequestTakes() {
    const auto start = std::chrono::steady_clock::now();
    Process process;
    int version = 0;
    EXPECT_GE(process.fd, 0);
    EXPECT_EQ(0, IntRequest(process.fd, ZQBINDER_VERSION, 0, &version));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The slowest of the fresh sessions and requests made during ms.
std::chrono::milliseconds SlowestFreshRequestFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::chrono::milliseconds slowest{0};
    while (std::chrono::steady_clock::now() < end) slowest = std::max(slowest, FreshRequestTakes());
    return slowest;
}

const uint32_t kSetFailInfo = 0x40d0631a;
const uint32_t kGetFailInfo = 0x80d0631b;
const uint32_t kGetObjectName = 0x400c6318;
const uint32_t kKillDebugWait = 0x00006317;
const uint32_t kReplyObjectName = 0x40046319;

// One client trickles empty packets of a message that never ends, or
// stops after a message's first packet, or opens connections that never
// speak: the broker serves everyone else at their own pace meanwhile, and
// drops the first two (the second once it has made no progress for a
// second).
TEST(ZqBrokerUsers, ASlowOrSilentUserNeverHoldsAnotherUsersRequests) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    const struct {
        std::vector<std::string> args;
        const char* first;
        const char* then;
    } cases[] = {
        {{"--trickle", "0.3"}, "started", "dropped"},
        {{"--stall"}, "started", "dropped"},
        {{"--silent", "5"}, "holding 5", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Broker broker;
        ASSERT_TRUE(broker.start());
        quorvex::test::PeerProcess other;
        ASSERT_TRUE(LaunchAsNobody(&other, c.args));
        ASSERT_EQ(c.first, other.readLine(10000));
        EXPECT_LT(SlowestFreshRequestFor(2000), std::chrono::milliseconds(500));
        if (c.then) {
            EXPECT_EQ(c.then, other.readLine(3000));
        }
        other.finish(10000);
    }
}

// One user's sessions end at the cap; root's still open at once, and the
// refused ones cost the broker nothing.
TEST(ZqBrokerUsers, OneUsersConnectionsAreCappedAndRootStillGetsIn) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    Broker broker;
    ASSERT_TRUE(broker.start());
    quorvex::test::PeerProcess flood, again;
    ASSERT_TRUE(LaunchAsNobody(&flood, {"--flood"}));
    EXPECT_EQ("held 256", flood.readLine(30000));
    EXPECT_LT(SlowestFreshRequestFor(1000), std::chrono::milliseconds(500));
    const double cpu = quorvex::test::processCpuSeconds(broker.peer().pid());
    ASSERT_TRUE(LaunchAsNobody(&again, {"--flood"}));
    EXPECT_EQ("held 0", again.readLine(10000));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what the broker does when nothing happens
    EXPECT_LT(quorvex::test::processCpuSeconds(broker.peer().pid()) - cpu, 0.3);
    flood.finish(10000);
    again.finish(10000);
}

// Other users that open sessions and drop them as fast as they can, with
// non-blocking connects, keep the broker's one thread busy: root's fresh
// sessions still get in and are answered, typically within 100 ms. A load
// run (ZV_LONG_TESTS=1): the flooders take every core they are given.
TEST(ZqBrokerUsers, AReconnectFloodLeavesRootsSessionsPrompt) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    if (!LongRun()) GTEST_SKIP() << "a load run: set ZV_LONG_TESTS=1";
    Broker broker;
    ASSERT_TRUE(broker.start());
    const int kUsers = 4;
    quorvex::test::PeerProcess flood[kUsers];
    for (int i = 0; i < kUsers; ++i) {
        ASSERT_TRUE(flood[i].launchPythonAsUser(
            65534 - i, quorvex::test::sourcePath("tests/peers/zqbinder_client.py"), {"--reconnect"}));
        ASSERT_EQ("flooding", flood[i].readLine(20000));
    }
    std::vector<Ms> times;
    for (const auto end = Clock::now() + Ms(2000); Clock::now() < end;) times.push_back(RootSessionTakes());
    std::sort(times.begin(), times.end());
    std::string counts;
    for (auto& peer : flood) counts += " " + peer.readLine(5000);
    std::printf("root's sessions beside %d reconnecting users: %zu, median %lld ms, slowest %lld ms;%s\n",
                kUsers, times.size(), static_cast<long long>(times[times.size() / 2].count()),
                static_cast<long long>(times.back().count()), counts.c_str());
    EXPECT_LT(times[times.size() / 2], Ms(100));
    EXPECT_LT(times.back(), Ms(1000));  // an hour marks a failed session
    for (auto& peer : flood) EXPECT_EQ(0, peer.finish(10000));
}

// A session's opening on a raw connection: 0, or -ECONNRESET when the
// broker closed it, -ETIMEDOUT when it did not answer within 2 s.
int OpenRawSession(int* fd) {
    *fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, "zqbinder", 8);
    if (connect(*fd, reinterpret_cast<sockaddr*>(&where), offsetof(sockaddr_un, sun_path) + 9) != 0)
        return -errno;
    ZqMessage answer;
    if (!ZqSendMessage(*fd, ZQ_OP_OPEN_PROCESS, "", {}, 2000)) return -ECONNRESET;
    const int got = ZqReceiveMessage(*fd, &answer, 2000, 1000);
    ZqCloseFds(&answer.fds);
    return got;
}

// With its descriptors used up, the broker refuses further connections at
// once (a spare descriptor lets it take and close them) instead of
// spinning on them, and serves again once some close.
TEST(ZqBrokerLimits, OutOfDescriptorsConnectionsAreRefusedWithoutSpinning) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    quorvex::test::PeerProcess broker;
    ASSERT_TRUE(broker.launch({"prlimit", "--nofile=48:48", quorvex::test::programPath("zqbinderd")}));
    ASSERT_EQ("ready", broker.readLine(10000));
    std::vector<int> held;
    int last = 0;
    for (int i = 0; i < 100 && last == 0; ++i) {
        int fd = -1;
        last = OpenRawSession(&fd);
        held.push_back(fd);
    }
    EXPECT_EQ(-ECONNRESET, last) << held.size() << " sessions";
    const double cpu = quorvex::test::processCpuSeconds(broker.pid());
    int fd = -1;
    EXPECT_EQ(-ECONNRESET, OpenRawSession(&fd));
    close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what the broker does when nothing happens
    EXPECT_LT(quorvex::test::processCpuSeconds(broker.pid()) - cpu, 0.3);
    for (size_t i = 0; i < held.size() / 2; ++i) close(held[i]);
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] {
            int again = -1;
            const int result = OpenRawSession(&again);
            close(again);
            return result == 0;
        },
        5000));
    for (size_t i = held.size() / 2; i < held.size(); ++i) close(held[i]);
}

TEST(ZqBrokerUsers, OnlyRootOrTheBrokersUserSetsTheSharedTimeAndBoard) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    Broker broker;
    ASSERT_TRUE(broker.start());
    Process root;
    unsigned long epoch = 1900000000ul;
    ASSERT_EQ(0, ZqDeviceIoctl(root.fd, ZQBINDER_SET_TIME, &epoch));
    ASSERT_EQ(0, IntRequest(root.fd, ZQBINDER_WRITE_BOARD_INFO, 0x5a5a));
    const unsigned long forged = 999999;
    const int board = 666;
    std::vector<std::string> args = IoctlArgs(ZQBINDER_SET_TIME, Bytes(&forged, sizeof forged));
    for (const auto& more :
         {IoctlArgs(ZQBINDER_SET_TIME_NOWAIT, Bytes(&forged, sizeof forged)),
          IoctlArgs(ZQBINDER_WRITE_BOARD_INFO, Bytes(&board, sizeof board)),
          IoctlArgs(ZQBINDER_GET_TIME, std::string()), IoctlArgs(ZQBINDER_READ_BOARD_INFO, std::string())})
        args.insert(args.end(), more.begin(), more.end());
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(&other, args));
    const std::string refused = "ioctl " + std::to_string(-EPERM) + " ";
    EXPECT_EQ(refused, other.readLine(10000));
    EXPECT_EQ(refused, other.readLine(10000));
    EXPECT_EQ(refused, other.readLine(10000));
    // Reading them stays open to every user.
    EXPECT_EQ("ioctl 0 " + quorvex::test::hex(Bytes(&epoch, sizeof epoch)), other.readLine(10000));
    const int kept = 0x5a5a;
    EXPECT_EQ("ioctl 0 " + quorvex::test::hex(Bytes(&kept, sizeof kept)), other.readLine(10000));
    EXPECT_EQ(0, other.finish(10000));
    unsigned long now = 0;
    ASSERT_EQ(0, ZqDeviceIoctl(root.fd, ZQBINDER_GET_TIME, &now));
    EXPECT_EQ(epoch, now);
    int read = 0;
    ASSERT_EQ(0, IntRequest(root.fd, ZQBINDER_READ_BOARD_INFO, 0, &read));
    EXPECT_EQ(0x5a5a, read);
}

// The failure table is each user's own: another user neither reads root's
// records nor pushes them out with its own.
TEST(ZqBrokerUsers, FailureRecordsAreKeptAndReadPerUser) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    Broker broker;
    ASSERT_TRUE(broker.start());
    Process root;
    std::string record = "root's record";
    record.resize(208, '\0');
    ASSERT_EQ(0, DebugExchange(root.fd, Bytes(&kSetFailInfo, 4) + record, 0).first);
    std::string forged = "forged";
    forged.resize(208, '\0');
    std::vector<std::string> args =
        IoctlArgs(ZQBINDER_DBG_WRITE_READ, DebugArgument(0, kSetFailInfo, forged));
    for (const auto& more : {std::vector<std::string>{"--times", "200"},
                             IoctlArgs(ZQBINDER_DBG_WRITE_READ, DebugArgument(200 * 208, kGetFailInfo, ""))})
        args.insert(args.end(), more.begin(), more.end());
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(&other, args));
    EXPECT_EQ("ioctl 0 ", other.readLine(10000));
    std::string theirs;
    for (int i = 0; i < 200; ++i) theirs += forged;
    EXPECT_TRUE(other.readLine(10000) == "ioctl 0 " + quorvex::test::hex(theirs)) << "nobody's own 200 alone";
    EXPECT_EQ(0, other.finish(10000));
    const auto own = DebugExchange(root.fd, Bytes(&kGetFailInfo, 4), 200 * 208);
    EXPECT_EQ(0, own.first);
    EXPECT_TRUE(own.second == record) << "root's one record alone, not " << own.second.size() / 208;
}

// In a child process as the user uid: writes records of the failure table
// and reads back how many of its own it finds (the exit status), or -1.
int FailureRecordsAs(uid_t uid, int records) {
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(255);
        Process process;
        std::string record(208, 'f');
        for (int i = 0; i < records; ++i)
            if (DebugExchange(process.fd, Bytes(&kSetFailInfo, 4) + record, 0).first != 0) _exit(254);
        const auto own = DebugExchange(process.fd, Bytes(&kGetFailInfo, 4), 200 * 208);
        _exit(own.first == 0 ? static_cast<int>(own.second.size() / 208) : 253);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) > 200 ? -1 : WEXITSTATUS(status);
}

// Each user keeps its last 200 records; all users together keep a bounded
// number (8192): the user keeping most gives way, never a light one.
TEST(ZqBrokerUsers, FailureRecordsOfAllUsersStayWithinTheirTotal) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    Broker broker;
    ASSERT_TRUE(broker.start());
    const int users = 64;
    for (int i = 0; i < users; ++i) ASSERT_GT(FailureRecordsAs(70000 + i, 200), 0) << i;
    EXPECT_EQ(10, FailureRecordsAs(71000, 10)) << "a light user's records stay";
    int kept = 10;
    for (int i = 0; i < users; ++i) {
        const int left = FailureRecordsAs(70000 + i, 0);
        ASSERT_GE(left, 0) << i;
        kept += left;
    }
    EXPECT_LE(kept, 8192);
    EXPECT_GE(kept, 8192 - users) << "the bound, not fewer";
}

// A class-name query is relayed to a debug thread of the caller's own
// user, or from root; another user's query is refused and never reaches it.
TEST(ZqBrokerUsers, ADebugNameQueryReachesOnlyTheCallersOwnUsersProcesses) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    ZQ_SKIP_UNLESS_ROOT();
    Broker broker;
    ASSERT_TRUE(broker.start());
    Process target, asking;
    std::vector<std::string> commands;
    std::thread debug([&] {
        ASSERT_EQ(0, IntRequest(target.fd, ZQBINDER_SET_DEBUG_THREAD, 0));
        std::string write;
        for (;;) {
            const auto got = DebugExchange(target.fd, write, 256);
            if (got.first != 0 || got.second.empty()) return;  // told to end its wait
            commands.push_back(got.second);
            write = Bytes(&kReplyObjectName, 4) + std::string("Named\0", 6);
        }
    });
    const uint32_t query[3] = {5, static_cast<uint32_t>(getpid()), 0};
    quorvex::test::PeerProcess other;
    ASSERT_TRUE(LaunchAsNobody(
        &other, IoctlArgs(ZQBINDER_DBG_WRITE_READ, DebugArgument(256, kGetObjectName, Bytes(query, 12)))));
    EXPECT_EQ("ioctl " + std::to_string(-EPERM) + " ", other.readLine(10000));
    EXPECT_EQ(0, other.finish(10000));
    const uint32_t own[3] = {6, static_cast<uint32_t>(getpid()), 0};
    const auto named = DebugExchange(asking.fd, Bytes(&kGetObjectName, 4) + Bytes(own, 12), 256);
    EXPECT_EQ(0, named.first);
    EXPECT_EQ(std::string("Named\0", 6), named.second);
    EXPECT_EQ(0, DebugExchange(target.fd, Bytes(&kKillDebugWait, 4), 0).first);
    debug.join();
    // Only root's query came: the relay carries pid, board and the id.
    ASSERT_EQ(1u, commands.size());
    ASSERT_EQ(16u, commands[0].size());
    uint32_t id = 0;
    std::memcpy(&id, commands[0].data() + 12, 4);
    EXPECT_EQ(6u, id);
}

TEST_F(ZqBrokerTest, ACountedHandleGoesWithItsLastReference) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("counted", 5));
    const uint32_t handle = clientMain.GetService("counted");
    ASSERT_NE(0u, handle);
    auto send = [&](uint32_t command) {
        clientMain.Command(command, handle);
        std::vector<Returned> none;
        return clientMain.Talk(&none, 0);
    };
    // Releases nobody took change nothing.
    ASSERT_EQ(0, send(CMD_RELEASE));
    ASSERT_EQ(0, send(CMD_DECREFS));
    EXPECT_EQ(handle, clientMain.GetService("counted"));
    // Strong and weak references: the handle lives while either does.
    ASSERT_EQ(0, send(CMD_INCREFS));
    ASSERT_EQ(0, send(CMD_ACQUIRE));
    ASSERT_EQ(0, send(CMD_ACQUIRE));
    ASSERT_EQ(0, send(CMD_RELEASE));
    ASSERT_EQ(0, send(CMD_RELEASE));
    ASSERT_EQ(0, send(CMD_RELEASE));  // one too many: no count below zero
    std::thread serving = Serve(server, [](const Returned&, std::vector<uint32_t>*) { return Int(42); });
    const Returned reply = clientMain.Call(handle, 1, Int(1));
    serving.join();
    EXPECT_EQ(RET_REPLY, reply.word);
    ASSERT_EQ(0, send(CMD_DECREFS));
    // Gone: the number names nothing, and the name gives a new handle.
    EXPECT_EQ(RET_DEAD_REPLY, clientMain.Call(handle, 1, Int(1)).word);
    const uint32_t again = clientMain.GetService("counted");
    EXPECT_NE(0u, again);
    EXPECT_NE(handle, again);
}

bool Has(const std::vector<Returned>& returns, uint32_t word) {
    for (const Returned& one : returns)
        if (one.word == word) return true;
    return false;
}

// A calls B; B calls back into A, where the waiting thread takes the call
// and calls C from it. B dies meanwhile: A hears of it only once it is back
// waiting on its call to B.
TEST_F(ZqBrokerTest, ANestedCallCallsOnAndLearnsOfAnOuterDeathInTurn) {
    Process a, b, c;
    Thread aMain(a), bMain(b), cMain(c);
    ASSERT_EQ(0, aMain.AddService("chain.a", 7));
    ASSERT_EQ(0, bMain.AddService("chain.b", 8));
    ASSERT_EQ(0, cMain.AddService("chain.c", 9));
    const uint32_t toB = aMain.GetService("chain.b"), toC = aMain.GetService("chain.c");
    ASSERT_NE(0u, toB);
    ASSERT_NE(0u, toC);

    std::thread bPool([&] {
        Thread pool(b);
        pool.Command(CMD_ENTER_THREAD);
        if (pool.Until(RET_TRANSACTION).empty()) return;
        const uint32_t toA = pool.GetService("chain.a");
        pool.Transaction(CMD_TRANSACTION, toA, 2, 0, Int(2));
        pool.Until(RET_REPLY);  // ends with its process
    });
    std::promise<void> cHas, cMayReply;
    std::thread cPool([&] {
        Thread pool(c);
        pool.Command(CMD_ENTER_THREAD);
        const bool got = !pool.Until(RET_TRANSACTION).empty();
        cHas.set_value();
        if (!got) return;
        cMayReply.get_future().wait();
        pool.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(33));
        pool.Until(RET_TRANSACTION_COMPLETE);
    });

    aMain.Transaction(CMD_TRANSACTION, toB, 1, 0, Int(1));
    const std::vector<Returned> nested = aMain.Until(RET_TRANSACTION);
    ASSERT_FALSE(nested.empty());
    EXPECT_EQ(2u, nested.back().record.code);
    // Calling on from the nested call is allowed.
    aMain.Transaction(CMD_TRANSACTION, toC, 3, 0, Int(3));
    const std::vector<Returned> sent = aMain.Until(RET_TRANSACTION_COMPLETE);
    EXPECT_FALSE(Has(sent, RET_FAILED_REPLY));
    cHas.get_future().wait();

    b.Close();
    bPool.join();
    cMayReply.set_value();
    // The call to C is answered: B's death is not its affair.
    const std::vector<Returned> fromC = aMain.Until(RET_REPLY);
    ASSERT_FALSE(fromC.empty());
    EXPECT_FALSE(Has(fromC, RET_DEAD_REPLY));
    EXPECT_EQ(Int(33), fromC.back().data);
    cPool.join();
    // Done with the nested call, A waits on B again: that call is dead.
    aMain.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(22));
    const std::vector<Returned> after = aMain.Until(RET_DEAD_REPLY);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(RET_TRANSACTION_COMPLETE, after.front().word);
}

// X calls S; S's pool thread R calls X back, and X calls S from the
// callback: R takes that nested call and runs it long, reading nothing
// meanwhile. What X sends besides is X's, never R's to keep: a one-way
// call goes to S's pool, not behind the nested call (where it would wait
// unread until the broker ended R), and X cannot answer the callback while
// it waits on its nested call.
TEST(ZqBrokerChains, AThreadRunningANestedCallIsHandedNothingElse) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    Broker broker;
    const int unreadMs = 300;
    ASSERT_TRUE(broker.start({"--unread-ms", std::to_string(unreadMs)}));
    Process s, x;
    Thread sMain(s), xMain(x);
    ASSERT_EQ(0, sMain.AddService("chain.turns", 7));
    const uint32_t toS = xMain.GetService("chain.turns");
    ASSERT_NE(0u, toS);

    std::promise<void> running, mayAnswer;
    std::promise<std::vector<Returned>> afterwards;
    std::thread r([&] {
        Thread pool(s);
        pool.Command(CMD_ENTER_THREAD);
        const std::vector<Returned> call = pool.Until(RET_TRANSACTION);
        Flat callback{};
        if (!call.empty() && call.back().data.size() == sizeof callback)
            std::memcpy(&callback, call.back().data.data(), sizeof callback);
        pool.Transaction(CMD_TRANSACTION, callback.binder, 2, 0, Int(2));
        const std::vector<Returned> nested = pool.Until(RET_TRANSACTION);
        running.set_value();
        mayAnswer.get_future().wait();
        pool.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(44));
        std::vector<Returned> seen = pool.Until(RET_REPLY);  // the callback's
        pool.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(11));
        pool.Until(RET_TRANSACTION_COMPLETE);
        if (!nested.empty()) seen.insert(seen.begin(), nested.back());
        afterwards.set_value(seen);
    });
    xMain.Transaction(CMD_TRANSACTION, toS, 1, 0, Object(kBinder, 5), {0});
    const std::vector<Returned> callback = xMain.Until(RET_TRANSACTION);
    ASSERT_FALSE(callback.empty());
    EXPECT_EQ(2u, callback.back().record.code);
    // The nested call, then in the same write a one-way call behind it.
    xMain.Transaction(CMD_TRANSACTION, toS, 4, 0, Int(4));
    xMain.Transaction(CMD_TRANSACTION, toS, 3, ZQBINDER_FLAG_ONE_WAY, Int(3));
    std::vector<Returned> none;
    ASSERT_EQ(0, xMain.Talk(&none, 0));
    running.get_future().wait();
    std::future<uint32_t> q = std::async(std::launch::async, [&] {
        Thread pool(s);
        pool.Command(CMD_ENTER_THREAD);
        const std::vector<Returned> got = pool.Until(RET_TRANSACTION);
        return got.empty() ? 0u : got.back().record.code;
    });
    EXPECT_EQ(3u, quorvex::test::getWithin(std::move(q), 60, "the one-way call at another pool thread"));

    xMain.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(22));
    const std::vector<Returned> early = xMain.Until(RET_FAILED_REPLY);
    EXPECT_FALSE(early.empty()) << "a reply while waiting on a nested call";
    // R runs its call well past the limit for returns left unread: nothing
    // is left for it, and it answers in turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * unreadMs));
    mayAnswer.set_value();
    const std::vector<Returned> nestedReply = xMain.Until(RET_REPLY);
    ASSERT_FALSE(nestedReply.empty());
    EXPECT_EQ(Int(44), nestedReply.back().data);
    xMain.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(22));
    const std::vector<Returned> answered = xMain.Until(RET_REPLY);
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(Int(11), answered.back().data);
    const std::vector<Returned> seen = afterwards.get_future().get();
    r.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(4u, seen.front().record.code);
    EXPECT_EQ(Int(22), seen.back().data);
}

// A write of many calls is taken a few at a time, turn after turn, while
// other threads are served between; every call of it arrives, in order,
// and the write is answered once, after its last.
TEST_F(ZqBrokerTest, AWriteOfManyCallsIsTakenWholeOverTurns) {
    Process server, client, other;
    Thread serverMain(server), clientMain(client), otherMain(other);
    ASSERT_EQ(0, serverMain.AddService("many.calls", 7));
    const uint32_t handle = clientMain.GetService("many.calls");
    ASSERT_NE(0u, handle);
    const int calls = 500;  // fewer than a thread may leave unread
    for (int i = 0; i < calls; ++i)
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Int(i));
    std::vector<Returned> answer;
    ASSERT_EQ(0, clientMain.Talk(&answer, 0));
    EXPECT_TRUE(answer.empty());
    std::vector<int32_t> got;
    std::thread pool([&] {
        Thread serving(server);
        serving.Command(CMD_ENTER_THREAD);
        while (got.size() < static_cast<size_t>(calls)) {
            const std::vector<Returned> work = serving.Until(RET_TRANSACTION);
            if (work.empty()) return;
            int32_t value = -1;
            if (work.back().data.size() == 4) std::memcpy(&value, work.back().data.data(), 4);
            got.push_back(value);
        }
    });
    pool.join();
    ASSERT_EQ(static_cast<size_t>(calls), got.size());
    for (int i = 0; i < calls; ++i) EXPECT_EQ(i, got[i]);
    // Its completions, all of them.
    size_t completions = 0;
    while (completions < static_cast<size_t>(calls)) {
        std::vector<Returned> more;
        ASSERT_EQ(0, clientMain.Talk(&more, 4096));
        for (const Returned& one : more) completions += one.word == RET_TRANSACTION_COMPLETE;
        ASSERT_FALSE(more.empty());
    }
    EXPECT_EQ(static_cast<size_t>(calls), completions);
}

// With completions combined, a call's completion comes with its reply, and
// a pool thread's reply completion with its next work: one exchange each.
TEST_F(ZqBrokerTest, CombinedCompletionsComeWithWhatFollows) {
    Process server, client;
    ASSERT_EQ(0, ZqDeviceCombineCompletions(server.fd));
    ASSERT_EQ(0, ZqDeviceCombineCompletions(client.fd));
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("combined", 4));
    const uint32_t handle = clientMain.GetService("combined");
    ASSERT_NE(0u, handle);
    std::promise<bool> served;
    std::thread pool([&] {
        Thread looper(server);
        looper.Command(CMD_ENTER_THREAD);
        bool ok = !looper.Until(RET_TRANSACTION).empty();
        // The reply's completion waits for the next call, and comes with it.
        looper.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(1));
        std::vector<Returned> next;
        ok = ok && looper.Talk(&next) == 0 && next.size() == 2 && next[0].word == RET_TRANSACTION_COMPLETE &&
             next[1].word == RET_TRANSACTION;
        looper.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, Int(2));
        next.clear();
        // Then the one-way call.
        ok = ok && looper.Talk(&next) == 0 && next.size() == 2 && next[1].word == RET_TRANSACTION &&
             (next[1].record.flags & ZQBINDER_FLAG_ONE_WAY);
        served.set_value(ok);
    });
    for (int32_t expected : {1, 2}) {
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, 0, Int(0));
        std::vector<Returned> got;
        ASSERT_EQ(0, clientMain.Talk(&got));
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ(RET_TRANSACTION_COMPLETE, got[0].word);
        EXPECT_EQ(RET_REPLY, got[1].word);
        EXPECT_EQ(Int(expected), got[1].data);
    }
    // A one-way call's completion comes at once.
    clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Int(0));
    std::vector<Returned> oneWay;
    ASSERT_EQ(0, clientMain.Talk(&oneWay));
    ASSERT_EQ(1u, oneWay.size());
    EXPECT_EQ(RET_TRANSACTION_COMPLETE, oneWay[0].word);
    EXPECT_TRUE(served.get_future().get());
    pool.join();
}

TEST_F(ZqBrokerTest, ASessionSpeaksOnlyForTheProcessThatOpenedIt) {
    Process owner;  // the broker's first session
    ASSERT_GE(owner.fd, 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path + 1, "zqbinder", 8);
        if (connect(fd, reinterpret_cast<sockaddr*>(&where), offsetof(sockaddr_un, sun_path) + 9) != 0)
            _exit(3);
        std::string hello;
        ZqPut(&hello, uint64_t{1});
        ZqMessage answer;
        if (!ZqSendMessage(fd, ZQ_OP_OPEN_THREAD, hello, {}, 2000) ||
            ZqReceiveMessage(fd, &answer, 2000, 1000) != 0)
            _exit(4);
        int32_t result = 0;
        std::memcpy(&result, answer.bytes.data(), 4);
        _exit(result == -EPERM ? 0 : 5);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(ZqBrokerTest, UndeliveredDataIsCappedPerProcess) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("slow", 6));
    const uint32_t handle = clientMain.GetService("slow");
    const std::string block(0x40000, 'x');
    auto send = [&] {
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, block);
        std::vector<Returned> got;
        return clientMain.Talk(&got) == 0 && !got.empty() ? got[0].word : 0u;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RET_TRANSACTION_COMPLETE, send()) << i;
    EXPECT_EQ(RET_FAILED_REPLY_NO_MEM, send());
    // Taking one and giving its buffer back makes room again.
    Thread pool(server);
    pool.Command(CMD_ENTER_THREAD);
    ASSERT_FALSE(pool.Until(RET_TRANSACTION).empty());
    std::vector<Returned> none;
    pool.Command(CMD_EXIT_THREAD);
    ASSERT_EQ(0, pool.Talk(&none, 0));
    EXPECT_EQ(RET_TRANSACTION_COMPLETE, send());
}

// A pool thread of the process on a thread of its own that enters (or
// registers with) the pool and talks on; after work it is busy until
// released. Keeps what each exchange returned.
class PoolThread {
public:
    PoolThread(const Process& process, uint32_t command)
        : m_thread([this, &process, command] {
              Thread pool(process, false);
              pool.Command(command);
              m_tid = gettid();
              for (;;) {
                  std::vector<Returned> got;
                  if (pool.Talk(&got) != 0) return;
                  std::unique_lock<std::mutex> hold(m_lock);
                  m_talks.push_back(Words(got));
                  if (Has(got, RET_FINISHED)) return;
                  if (Has(got, RET_TRANSACTION)) {
                      m_released.wait(hold, [&] { return m_permits > 0; });
                      --m_permits;
                  }
              }
          }) {}
    ~PoolThread() { m_thread.join(); }
    void Release() {
        std::lock_guard<std::mutex> hold(m_lock);
        ++m_permits;
        m_released.notify_all();
    }
    // What its exchange number talk returned; empty when none came in time.
    std::vector<uint32_t> Talk(size_t talk) {
        std::vector<uint32_t> words;
        quorvex::test::waitFor(
            [&] {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_talks.size() > talk) words = m_talks[talk];
                return !words.empty();
            },
            5000);
        return words;
    }
    // Asleep in its exchange number talk, which has not returned.
    bool Waiting(size_t talk) {
        return quorvex::test::waitFor(
            [&] {
                std::lock_guard<std::mutex> hold(m_lock);
                return m_tid != 0 && m_talks.size() == talk &&
                       quorvex::test::threadState(getpid(), m_tid) == 'S';
            },
            5000);
    }
    bool Finished() {
        std::lock_guard<std::mutex> hold(m_lock);
        return !m_talks.empty() && m_talks.back() == std::vector<uint32_t>{RET_FINISHED};
    }

private:
    static std::vector<uint32_t> Words(const std::vector<Returned>& returns) {
        std::vector<uint32_t> words;
        for (const Returned& one : returns) words.push_back(one.word);
        return words;
    }
    std::mutex m_lock;
    std::condition_variable m_released;
    int m_permits = 0;
    std::vector<std::vector<uint32_t>> m_talks;
    std::atomic<pid_t> m_tid{0};
    std::thread m_thread;
};

// The driver's rule: the last idle pool thread that takes work asks for
// one more first (up to the process's maximum), so that a handler that
// runs long never starves the next caller. With two idle threads the
// pool keeps both; a third idle one is told to finish.
TEST_F(ZqBrokerTest, TheLastIdleThreadThatTakesWorkAsksForAnother) {
    const std::vector<uint32_t> work{RET_TRANSACTION}, spawnAndWork{RET_SPAWN_THREAD, RET_TRANSACTION};
    const struct {
        int maxThreads;
        std::vector<uint32_t> first;
    } cases[] = {{1, work}, {15, spawnAndWork}};
    Process client;
    Thread clientMain(client);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxThreads);
        Process server;
        Thread serverMain(server);
        ASSERT_EQ(0, IntRequest(server.fd, ZQBINDER_SET_MAX_THREADS, c.maxThreads));
        const std::string name = "busy." + std::to_string(c.maxThreads);
        ASSERT_EQ(0, serverMain.AddService(name, 2));
        const uint32_t handle = clientMain.GetService(name);
        auto call = [&] {
            clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Int(0));
            EXPECT_FALSE(clientMain.Until(RET_TRANSACTION_COMPLETE).empty());
        };
        // The only thread takes the only call.
        call();
        PoolThread main(server, CMD_ENTER_THREAD);
        EXPECT_EQ(c.first, main.Talk(0));
        if (c.maxThreads > 1) {
            // The spawned one, the last idle thread now, does the same.
            PoolThread first(server, CMD_REGISTER_THREAD);
            ASSERT_TRUE(first.Waiting(0));
            call();
            EXPECT_EQ(spawnAndWork, first.Talk(0));
            PoolThread second(server, CMD_REGISTER_THREAD);
            ASSERT_TRUE(second.Waiting(0));
            // Main done and idle beside the second: both stay.
            main.Release();
            EXPECT_TRUE(main.Waiting(1));
            EXPECT_TRUE(second.Waiting(0));
            // Three idle: one of the extras finishes, the pool keeps a spare.
            first.Release();
            EXPECT_TRUE(quorvex::test::waitFor([&] { return first.Finished() || second.Finished(); }));
            EXPECT_FALSE(first.Finished() && second.Finished());
            server.Close();
        }
        main.Release();
        server.Close();
    }
}

// A call given a time-out ends with RET_ERROR -ETIMEDOUT once its reply is
// late: a call the server has not taken yet is taken back, a reply that
// comes later is dropped, and the next call gets its own reply.
TEST_F(ZqBrokerTest, ACallTimeOutEndsTheWaitAndDropsTheLateReply) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("late", 3));
    const uint32_t handle = clientMain.GetService("late");
    ASSERT_NE(0u, handle);
    const uint32_t previous = ZqDeviceSetCallTimeout(300);
    auto timedOut = [&](uint32_t code, uint32_t ms = 300) {
        ZqDeviceSetCallTimeout(ms);
        const auto start = std::chrono::steady_clock::now();
        const Returned ended = clientMain.Call(handle, code, Int(static_cast<int32_t>(code)));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(RET_ERROR, ended.word) << code;
        EXPECT_EQ(Int(-ETIMEDOUT), ended.payload) << code;
        EXPECT_GE(took, std::chrono::milliseconds(ms)) << code << " after a time-out of " << ms << " ms";
        EXPECT_LT(took, std::chrono::seconds(2)) << code;
    };
    // Nobody serves yet. A time-out is a lower bound: the broker counts in
    // milliseconds, and a deadline taken from a clock read mid-millisecond
    // must not come early, which short time-outs, many times over, show.
    for (const uint32_t ms : {1u, 2u, 5u})
        for (int call = 0; call < 20; ++call) timedOut(1, ms);
    timedOut(1);
    std::vector<uint32_t> codes;
    std::promise<void> answer;
    std::thread pool([&] {
        Thread looper(server);
        looper.Command(CMD_ENTER_THREAD);
        for (int round = 0; round < 2; ++round) {
            const std::vector<Returned> got = looper.Until(RET_TRANSACTION);
            if (got.empty()) return;
            codes.push_back(got.back().record.code);
            if (round == 0) answer.get_future().wait();
            looper.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, got.back().data);
            looper.Until(RET_TRANSACTION_COMPLETE);
        }
    });
    // Taken and held past the time-out; its reply comes late.
    timedOut(2);
    answer.set_value();
    const Returned own = clientMain.Call(handle, 3, Int(3));
    EXPECT_EQ(RET_REPLY, own.word);
    EXPECT_EQ(Int(3), own.data);
    ZqDeviceSetCallTimeout(previous);
    pool.join();
    // The first call never reached the server.
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), codes);
}

TEST_F(ZqBrokerTest, ABrokerThatEndsEndsTheWaitsWithARefusedConnection) {
    Process server;
    Thread pool(server);
    pool.Command(CMD_ENTER_THREAD);
    int result = 0, error = 0;
    std::atomic<pid_t> waiter{0};
    std::thread waiting([&] {
        waiter = gettid();
        std::vector<Returned> got;
        result = pool.Talk(&got);
        error = errno;
    });
    int version = 0;
    ASSERT_EQ(0, IntRequest(server.fd, ZQBINDER_VERSION, 0, &version));
    // The pool thread must be asleep in its talk with the broker before the
    // broker goes: on a busy machine it may not have started it yet.
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] { return waiter != 0 && quorvex::test::threadState(getpid(), waiter) == 'S'; }, 5000));
    broker.peer().finish(5000);
    waiting.join();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(ECONNREFUSED, error);
}

}  // namespace
