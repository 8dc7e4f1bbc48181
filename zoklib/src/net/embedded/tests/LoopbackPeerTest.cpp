#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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
        ASSERT_EQ(0, ::listen(m_listener, 64));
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

    int listener() const { return m_listener; }
    // A client of another user (nobody): python connecting to the listener
    // as sock, then running then.
    bool launchAsNobody(test::PeerProcess& other, const std::string& then) {
        return other.launch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ZV_PYTHON3, "-c",
                             "import socket, sys\n"
                             "sock = socket.create_connection(('127.0.0.1', " +
                                 std::to_string(port) + "))\n" + then});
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
    ASSERT_TRUE(launchAsNobody(other, "print('connected', flush=True)\nsys.stdin.read()\n"));
    ASSERT_EQ("connected", other.readLine(20000));
    EXPECT_EQ(65534, nextPeerUser());
    EXPECT_EQ(0, other.finish(20000));
}

// A client that sent its request and closed its socket before the
// connection was taken: the system keeps the ended socket for a while with
// no program holding it, and some kernels tell root's as its owner, which
// would make another user's client pass for root. Its owner is not known.
TEST_F(LoopbackPeerTest, AClientThatClosedItsSocketHasNoOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "a client of another user (nobody) needs root";
    test::PeerProcess other;
    ASSERT_TRUE(launchAsNobody(other,
                               "sock.sendall(b'GET / HTTP/1.1\\r\\n\\r\\n')\n"
                               "sock.close()\n"
                               "print('closed', flush=True)\n"));
    ASSERT_EQ("closed", other.readLine(20000));
    EXPECT_EQ(0, other.finish(20000));
    EXPECT_EQ(-1, nextPeerUser());
}

// Any local program can hold many connections; a lookup must not cost in
// proportion to them, or each of them slows every client's lookup.
TEST_F(LoopbackPeerTest, ALookupCostsTheSameBesideManyConnections) {
    constexpr int kHeld = 2000;
    rlimit descriptors{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &descriptors));
    if (descriptors.rlim_max < 2 * kHeld + 64) GTEST_SKIP() << "the descriptor limit is below " << 2 * kHeld + 64;
    rlimit raised = descriptors;
    raised.rlim_cur = std::max<rlim_t>(descriptors.rlim_cur, 2 * kHeld + 64);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &raised));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> clients;
    std::vector<int> accepted;
    for (int i = 0; i < kHeld; ++i) {
        clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(0, ::connect(clients.back(), reinterpret_cast<sockaddr*>(&to), sizeof to));
        accepted.push_back(::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.back(), 0);
    }
    // Each lookup of a listing read every connection's line: 2000 lookups
    // beside 4000 sockets took seconds, where one socket's answer takes
    // microseconds.
    const auto start = std::chrono::steady_clock::now();
    for (int socket : accepted) ASSERT_EQ(static_cast<int64_t>(geteuid()), loopbackPeerUser(socket));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    for (int socket : accepted) ::close(socket);
    for (int socket : clients) ::close(socket);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &descriptors));
}

// A lookup through a diagnosis socket its caller keeps needs no descriptor
// of its own: with none left in the process it still tells the user (and,
// asked to keep none, a server then took its own clients for strangers).
TEST_F(LoopbackPeerTest, AKeptDiagnosisTellsTheUserWithNoDescriptorLeft) {
    const int diagnosis = loopbackPeerDiagnosis();
    ASSERT_GE(diagnosis, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, ::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to));
    const int accepted = ::accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &lowered));
    std::vector<int> taken;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    const int64_t kept = loopbackPeerUser(accepted, diagnosis);
    const int64_t alone = loopbackPeerUser(accepted);
    for (const int fd : taken) ::close(fd);
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
    EXPECT_EQ(static_cast<int64_t>(geteuid()), kept);
    EXPECT_EQ(-1, alone);
    for (const int fd : {accepted, client, diagnosis}) ::close(fd);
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
