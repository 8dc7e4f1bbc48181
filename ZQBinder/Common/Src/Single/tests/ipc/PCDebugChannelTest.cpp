// The debug channel between real processes: the broker's admin address
// hands commands to a peer's debug thread, which sets its binder log,
// toggles its failure flag and names its live objects.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IpcSuite.h"
#include "PCBinder.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCProcessState.h"
#include "PeerProcess.h"
#include "QZRMain.h"
#include "TestPaths.h"
#include "ThreadState.h"
#include "WaitFor.h"
#include "ZqRawClient.h"
#include "ZqWire.h"

using namespace QZR0400;

namespace {

struct Answer {
    int32_t result = -1;
    std::string bytes;
    bool came = false;
};

// One debug-channel command for the debug thread of process pid.
Answer Admin(pid_t pid, uint32_t word, const std::string& payload, int waitMs = 5000) {
    Answer answer;
    const int fd = zqtest::ConnectTo(kZqAdminAddress);
    if (fd < 0) return answer;
    std::string message;
    ZqPut(&message, static_cast<int32_t>(pid));
    ZqPut(&message, word);
    message += payload;
    ZqMessage got;
    if (ZqSendMessage(fd, ZQ_OP_DEBUG_COMMAND, message, {}, 1000) &&
        ZqReceiveMessage(fd, &got, waitMs, 1000) == 0 && got.bytes.size() >= 4) {
        std::memcpy(&answer.result, got.bytes.data(), 4);
        answer.bytes = got.bytes.substr(4);
        answer.came = true;
    }
    ZqCloseFds(&got.fds);
    close(fd);
    return answer;
}

std::string Words(std::initializer_list<uint32_t> words) {
    std::string out;
    for (uint32_t word : words) ZqPut(&out, word);
    return out;
}

struct PeerLog {
    int module, level, verbosity, flag, handlerId;
};

class PCDebugChannelTest : public IpcSuite {
protected:
    static void SetUpTestSuite() { StartBroker({"--debug-version", "2", "--admin"}); }
    void SetUp() override {
        IpcSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(StartPeer(&m_peer, "debug.peer"));
        // The debug thread announces itself right after its start.
        ASSERT_TRUE(quorvex::test::waitFor([&] { return Admin(m_peer.pid(), 0x12345678, "").result == 0; }));
        m_service = GetService("debug.peer");
        ASSERT_TRUE(m_service.ptr);
    }

    PeerLog Log() {
        PCParcel data, reply;
        PeerLog log{-1, -1, -1, -1, -1};
        if (m_service.ptr->Transact(12, &data, &reply) != 0) return log;
        log.module = reply.ReadInt32();
        log.level = reply.ReadInt32();
        log.verbosity = reply.ReadInt32();
        log.flag = reply.ReadInt32();
        log.handlerId = reply.ReadInt32();
        return log;
    }

    quorvex::test::PeerProcess m_peer;
    PCBinder_SP<PCBinder> m_service;
};

TEST_F(PCDebugChannelTest, ThePeerRunsItsPoolAndDebugThreads) {
    // The threads name themselves once they run, which may be just after
    // the service is registered.
    EXPECT_TRUE(quorvex::test::waitFor(
        [&] {
            const auto names = quorvex::test::threadNames(m_peer.pid());
            return names.count("[BT]zqpeer #1") && names.count("PCDebugThread");
        },
        5000))
        << "the pool's first thread and the debug thread";
    // Its end ends the debug thread's wait in the broker: the program
    // leaves at once when its input ends.
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(0, m_peer.finish(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
}

TEST_F(PCDebugChannelTest, LevelsAndTheFailureFlagAreSetOnlyWithValidValues) {
    const struct {
        uint32_t word;
        std::string payload;
        PeerLog expected;
    } steps[] = {
        {0x800C7214, Words({0x41, 2, 5}), {0x41, 2, 5, 0, 0}},
        // Out of range: nothing changes.
        {0x800C7214, Words({0x8000, 1, 0}), {0x41, 2, 5, 0, 0}},
        {0x800C7214, Words({1, 4, 0}), {0x41, 2, 5, 0, 0}},
        {0x800C7214, Words({1, 1, 8}), {0x41, 2, 5, 0, 0}},
        {0x800C7214, Words({0x7fff, 3, 7}), {0x7fff, 3, 7, 0, 0}},
        {0x8004721A, std::string(1, '\1'), {0x7fff, 3, 7, 1, 0}},
        {0x8004721A, std::string(1, '\0'), {0x7fff, 3, 7, 0, 0}},
        // Short payloads are no command.
        {0x800C7214, Words({1, 1}), {0x7fff, 3, 7, 0, 0}},
        {0x8004721A, "", {0x7fff, 3, 7, 0, 0}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << std::hex << step.word << " " << step.payload.size());
        // The answer comes once the debug thread has handled the command.
        const Answer answer = Admin(m_peer.pid(), step.word, step.payload);
        ASSERT_TRUE(answer.came);
        EXPECT_EQ(0, answer.result);
        EXPECT_TRUE(answer.bytes.empty());
        const PeerLog log = Log();
        EXPECT_EQ(step.expected.module, log.module);
        EXPECT_EQ(step.expected.level, log.level);
        EXPECT_EQ(step.expected.verbosity, log.verbosity);
        EXPECT_EQ(step.expected.flag, log.flag);
    }
}

TEST_F(PCDebugChannelTest, ObjectNamesAreAnsweredOnlyForLiveRegisteredIds) {
    const int handlerId = Log().handlerId;
    ASSERT_GT(handlerId, 0);
    const struct {
        uint32_t id;
        std::string expected;
    } cases[] = {
        {static_cast<uint32_t>(handlerId), std::string("QZR0400::PCHandlerNative") + '\0'},
        {0, ""},
        {0x7ffffff0, ""},
        // What would be an address in the process is no id.
        {0xdeadbeef, ""},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.id);
        const Answer answer = Admin(m_peer.pid(), 0x800C7218, Words({0, 0, one.id}));
        ASSERT_TRUE(answer.came);
        EXPECT_EQ(0, answer.result);
        EXPECT_EQ(one.expected, answer.bytes);
    }
    // The library's own request goes the same way through the driver.
    char name[256];
    PCIPCThreadState* state = PCIPCThreadState::Self();
    ASSERT_EQ(0, state->GetNativeObjName(static_cast<uint32_t>(handlerId), m_peer.pid(), 0, name));
    EXPECT_STREQ("QZR0400::PCHandlerNative", name);
    ASSERT_EQ(0, state->GetNativeObjName(0x7ffffff0, m_peer.pid(), 0, name));
    EXPECT_STREQ("", name);
    // A process without a debug thread: nothing, at once.
    ASSERT_EQ(0, state->GetNativeObjName(static_cast<uint32_t>(handlerId), getpid() + 100000, 0, name));
    EXPECT_STREQ("", name);
    // The peer still serves.
    EXPECT_EQ(handlerId, Log().handlerId);
}

TEST_F(PCDebugChannelTest, AStalledOrUnknownDebugThreadIsOneClearError) {
    EXPECT_EQ(-ESRCH, Admin(getpid() + 100000, 0x800C7214, Words({1, 1, 1})).result);
    // A stopped peer cannot take the command: the answer is a time-out,
    // bounded, and the broker serves others meanwhile.
    ASSERT_EQ(0, kill(m_peer.pid(), SIGSTOP));
    ASSERT_TRUE(quorvex::test::waitUntilStopped(m_peer.pid()));
    const auto begin = std::chrono::steady_clock::now();
    const Answer late = Admin(m_peer.pid(), 0x800C7214, Words({1, 1, 1}), 10000);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(4));
    ASSERT_TRUE(late.came);
    EXPECT_EQ(-ETIMEDOUT, late.result);
    ASSERT_EQ(0, kill(m_peer.pid(), SIGCONT));
    // Taken once it runs again.
    EXPECT_TRUE(quorvex::test::waitFor([&] { return Log().level == 1; }));
    // A killed peer's requests end with it.
    const Answer gone = Admin(m_peer.pid(), 0x800C7214, Words({1, 2, 1}));
    EXPECT_EQ(0, gone.result);
    m_peer.stop();
    EXPECT_EQ(-ESRCH, Admin(m_peer.pid(), 0x800C7214, Words({1, 1, 1})).result);
}

TEST_F(PCDebugChannelTest, OnlyTheBrokersUserMaySteerDebugThreads) {
    int pipeFds[2];
    ASSERT_EQ(0, pipe(pipeFds));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Another user: the broker closes its admin connection.
        char verdict = 'x';
        if (setgid(65534) == 0 && setuid(65534) == 0)
            verdict = Admin(m_peer.pid(), 0x8004721A, std::string(1, '\1'), 2000).came ? 'y' : 'n';
        (void)!write(pipeFds[1], &verdict, 1);
        _exit(0);
    }
    close(pipeFds[1]);
    char verdict = 0;
    ASSERT_EQ(1, read(pipeFds[0], &verdict, 1));
    close(pipeFds[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ('n', verdict);
    EXPECT_EQ(0, Log().flag);
}

}  // namespace
