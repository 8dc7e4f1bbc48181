// Reads and writes with a time-out over a real socket pair.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "SockInfo.h"
#include "ThreadSignals.h"
#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {
namespace {

struct Pair {
    Pair() {
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        sock_init(&info, fds[0]);
    }
    ~Pair() {
        sock_destroy(&info, SHUT_RDWR);
        if (fds[1] != -1) close(fds[1]);
    }
    int fds[2] = {-1, -1};
    sockinfo info;
};

TEST(SockInfo, ReadLowersTheTimeOutByTheWholeSecondsSpent) {
    Pair pair;
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        EXPECT_EQ(3, write(pair.fds[1], "abc", 3));
    });
    char buffer[16];
    int timeout = 5;
    EXPECT_EQ(3, sock_read(&pair.info, buffer, sizeof(buffer), &timeout));
    writer.join();
    EXPECT_EQ(3, timeout);
}

TEST(SockInfo, TimeOutsAndClosedPeers) {
    Pair pair;
    char buffer[16];
    int negative = -1;
    EXPECT_EQ(UPNP_E_TIMEDOUT, sock_read(&pair.info, buffer, sizeof(buffer), &negative));
    int one = 1;
    EXPECT_EQ(UPNP_E_TIMEDOUT, sock_read(&pair.info, buffer, sizeof(buffer), &one));
    close(pair.fds[1]);
    pair.fds[1] = -1;
    int five = 5;
    EXPECT_EQ(0, sock_read(&pair.info, buffer, sizeof(buffer), &five));
    // A peer that has gone: a failed write, and no SIGPIPE kills the test.
    EXPECT_EQ(-1, sock_write(&pair.info, "abc", 3, &five));
}

// A time-out is a lower bound: poll counts whole milliseconds, and a wait
// that goes on after a signal must not round its rest down. Signals every
// 250 us leave a last rest below a millisecond.
TEST(SockInfo, ASignalledWaitNeverEndsBeforeItsTimeOut) {
    const test::ThreadSignals signals(250000);
    ASSERT_TRUE(signals.armed());
    Pair pair;
    char buffer[16];
    for (int trial = 0; trial < 3; ++trial) {
        int one = 1;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UPNP_E_TIMEDOUT, sock_read(&pair.info, buffer, sizeof(buffer), &one));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, std::chrono::seconds(1))
            << "trial " << trial << ": "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us";
    }
}

TEST(SockInfo, WriteSendsEverythingAndDestroyClosesOnce) {
    Pair pair;
    int timeout = 5;
    EXPECT_EQ(4, sock_write(&pair.info, "ping", 4, &timeout));
    char buffer[8] = {};
    EXPECT_EQ(4, read(pair.fds[1], buffer, sizeof(buffer)));
    EXPECT_STREQ("ping", buffer);
    EXPECT_EQ(0, sock_make_no_blocking(pair.info.socket));
    EXPECT_EQ(0, sock_make_blocking(pair.info.socket));
    EXPECT_EQ(0, sock_destroy(&pair.info, SHUT_RDWR));
    EXPECT_EQ(-1, pair.info.socket);
    EXPECT_EQ(0, sock_destroy(&pair.info, SHUT_RDWR));
    EXPECT_EQ(-1, sock_make_blocking(-1));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
