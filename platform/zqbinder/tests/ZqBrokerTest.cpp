#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ThreadState.h"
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

TEST_F(ZqBrokerTest, ObjectsAreTranslatedAndDescriptorsPassed) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, serverMain.AddService("objects", 5));
    const uint32_t handle = clientMain.GetService("objects");
    ASSERT_NE(0u, handle);
    // A service's own process gets its local object back, not a handle.
    EXPECT_EQ(5u, serverMain.GetService("objects"));

    const int memfd = memfd_create("payload", MFD_CLOEXEC);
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
    EXPECT_TRUE(quorvex::test::waitFor([&] { return otherMain.GetService("kept.name") == 0; }, 5000));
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
        ASSERT_TRUE(other.launch(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
             quorvex::test::sourcePath("tests/peers/zqbinder_client.py"), "--add", "other.user"}));
        EXPECT_EQ("added " + std::to_string(one.answer), other.readLine(10000));
        Process process;
        Thread main(process);
        // The name is there exactly when it was added, while its process lives.
        EXPECT_EQ(one.answer == 0, main.GetService("other.user") != 0);
        EXPECT_EQ(0, other.finish(10000));
    }
}

TEST(ZqBrokerUsers, AnAllowedUserMustBeANumber) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    for (const char* bad : {"", "nobody", "-1", "12x", "4294967295"}) {
        Broker broker;
        EXPECT_FALSE(broker.start({"--allow-uid", bad})) << bad;
    }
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

TEST_F(ZqBrokerTest, PoolGrowsWhenWorkWaitsAndExtraThreadsRetire) {
    Process server, client;
    Thread serverMain(server), clientMain(client);
    ASSERT_EQ(0, IntRequest(server.fd, ZQBINDER_SET_MAX_THREADS, 15));
    ASSERT_EQ(0, serverMain.AddService("busy", 2));
    const uint32_t handle = clientMain.GetService("busy");
    for (int i = 0; i < 2; ++i) {
        clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Int(i));
        ASSERT_FALSE(clientMain.Until(RET_TRANSACTION_COMPLETE).empty());
    }
    // The main pool thread lives on one thread of its own, as in the library.
    std::promise<std::vector<Returned>> firstRead;
    std::promise<void> extraBusy;
    std::thread mainPool([&] {
        Thread main(server);
        main.Command(CMD_ENTER_THREAD);
        std::vector<Returned> got, later;
        main.Talk(&got);
        firstRead.set_value(got);
        extraBusy.get_future().wait();
        main.Talk(&later);
    });
    const std::vector<Returned> got = firstRead.get_future().get();
    // The request for another thread comes first: the work after it may
    // hold this thread for as long as it runs.
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(RET_SPAWN_THREAD, got[0].word);
    EXPECT_EQ(RET_TRANSACTION, got[1].word);

    // The spawned thread takes the second call; once the main thread waits
    // idle, the extra one is told to finish.
    std::thread extra([&] {
        Thread spawned(server);
        spawned.Command(CMD_REGISTER_THREAD);
        std::vector<Returned> work;
        const int result = spawned.Talk(&work);
        extraBusy.set_value();
        ASSERT_EQ(0, result);
        ASSERT_EQ(1u, work.size());
        EXPECT_EQ(RET_TRANSACTION, work[0].word);
        EXPECT_FALSE(spawned.Until(RET_FINISHED).empty());
    });
    extra.join();
    // Ends the main thread's wait.
    clientMain.Transaction(CMD_TRANSACTION, handle, 1, ZQBINDER_FLAG_ONE_WAY, Int(3));
    ASSERT_FALSE(clientMain.Until(RET_TRANSACTION_COMPLETE).empty());
    mainPool.join();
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
