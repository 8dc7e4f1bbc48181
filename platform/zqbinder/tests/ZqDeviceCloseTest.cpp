#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "WaitFor.h"
#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

class ZqDeviceCloseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZQ_SKIP_WITHOUT_NAMESPACE();
        ASSERT_TRUE(broker.start());
    }
    Broker broker;
};

// Replies large enough that a good part of each call is the copy into the
// caller's receive area; two of them fit the area together.
const size_t kReplyBytes = 480 * 1024;
const int kCallers = 2;

// Closing a device while other threads of the process are inside calls on
// it: the receive area they copy into stays until the last has left, and
// every one of them ends with EBADF, as does any later call.
TEST_F(ZqDeviceCloseTest, CloseWhileOtherThreadsCallLeavesThemAClearError) {
    Process server;
    Thread serverMain(server);
    ASSERT_EQ(0, serverMain.AddService("big.reply", 5));
    const std::string reply(kReplyBytes, 'r');
    std::vector<std::thread> pool;
    for (int i = 0; i < kCallers; ++i)
        pool.emplace_back([&server, &reply] {
            Thread serving(server);
            serving.Command(CMD_ENTER_THREAD);
            for (;;) {
                if (serving.Until(RET_TRANSACTION).empty()) return;
                serving.Transaction(CMD_REPLY, 0xffffffffu, 0, 0, reply);
            }
        });

    // A close rarely lands inside a copy: a long run tries far more often.
    const int rounds = std::getenv("ZV_LONG_TESTS") ? 400 : 40;
    for (int round = 0; round < rounds && !HasFatalFailure(); ++round) {
        SCOPED_TRACE(round);
        Process client;
        ASSERT_GE(client.fd, 0);
        const uint32_t handle = Thread(client).GetService("big.reply");
        ASSERT_NE(0u, handle);
        std::atomic<int> calls{0};
        std::vector<int> errors(kCallers, 0);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i)
            callers.emplace_back([&, i] {
                Thread calling(client, false);
                for (;;) {
                    errno = 0;
                    const Returned got = calling.Call(handle, 1, Int(i));
                    if (got.word != RET_REPLY) {
                        errors[i] = errno;
                        return;
                    }
                    ++calls;
                }
            });
        ASSERT_TRUE(quorvex::test::waitFor([&] { return calls >= kCallers * 2; }));
        const int fd = client.fd;
        client.Close();
        for (std::thread& caller : callers) caller.join();
        for (int i = 0; i < kCallers; ++i) EXPECT_EQ(EBADF, errors[i]) << "caller " << i;
        int version = 0;
        EXPECT_EQ(-1, ZqDeviceIoctl(fd, ZQBINDER_VERSION, &version));
        EXPECT_EQ(EBADF, errno);
    }
    server.Close();
    for (std::thread& serving : pool) serving.join();
}

// A broker that is there but takes no connection (its listen queue full,
// never accepting) makes an open fail with a time-out, not wait for ever.
TEST(ZqDeviceOpen, ABrokerThatTakesNoConnectionIsATimeOutNotAHang) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + 1, kZqBrokerAddress, sizeof kZqBrokerAddress - 1);
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kZqBrokerAddress);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&where), size));
    ASSERT_EQ(0, listen(listener, 0));
    std::vector<int> queued;
    for (;;) {
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&where), size) != 0) {
            ASSERT_EQ(EAGAIN, errno);
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    std::promise<std::pair<int, int>> opened;
    std::future<std::pair<int, int>> result = opened.get_future();
    std::thread opener([&] {
        const int fd = ZqDeviceOpen("/dev/zqbinder", O_RDWR);
        opened.set_value({fd, errno});
    });
    // Past its deadline the listener goes, which ends an open still waiting.
    const bool ended = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    close(listener);
    opener.join();
    EXPECT_TRUE(ended) << "the open still waited after 20 s";
    const std::pair<int, int> got = result.get();
    EXPECT_EQ(-1, got.first);
    if (ended) {
        EXPECT_EQ(ETIMEDOUT, got.second);
    }
    for (int fd : queued) close(fd);
}

}  // namespace
