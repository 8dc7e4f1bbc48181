#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "PeerProcess.h"

namespace quorvex {
namespace net {
namespace {

class LoopbackPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(0, ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
        ASSERT_EQ(0, ::listen(m_listener, 4));
        ASSERT_EQ(0, ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length));
        port = ntohs(address.sin_port);
    }
    void TearDown() override { ::close(m_listener); }
    // The next connection's owner, as the listener's side tells it.
    int64_t nextPeerUser() {
        const int accepted = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int64_t user = loopbackPeerUser(accepted);
        ::close(accepted);
        return user;
    }

    uint16_t port = 0;

private:
    int m_listener = -1;
};

TEST_F(LoopbackPeerTest, TheOwnerOfTheClientsSocket) {
    const int own = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(own, reinterpret_cast<sockaddr*>(&to), sizeof to));
    EXPECT_EQ(static_cast<int64_t>(geteuid()), nextPeerUser());
    ::close(own);

    if (geteuid() != 0) GTEST_SKIP() << "a client of another user (nobody) needs root";
    test::PeerProcess other;
    ASSERT_TRUE(other.launch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZV_PYTHON3, "-c",
                              "import socket, sys\n"
                              "s = socket.create_connection(('127.0.0.1', " +
                                  std::to_string(port) +
                                  "))\n"
                                  "print('connected', flush=True)\n"
                                  "sys.stdin.read()\n"}));
    ASSERT_EQ("connected", other.readLine(20000));
    EXPECT_EQ(65534, nextPeerUser());
    EXPECT_EQ(0, other.finish(20000));
}

TEST(LoopbackPeerUnknownTest, NoPeerIsNobodysUser) {
    const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(-1, loopbackPeerUser(unconnected));
    ::close(unconnected);
    EXPECT_EQ(-1, loopbackPeerUser(-1));
}

}  // namespace
}  // namespace net
}  // namespace quorvex
