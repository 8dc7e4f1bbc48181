// quilbhost as the hosts of a LAN reach it: the TV in a network namespace
// of its own, the clients in another. A client that does not read its
// answer, or does not send the body it announced, holds no worker and no
// other client's answer; a body over the plug-ins' 2 MiB is refused by the
// server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "NetNamespace.h"
#include "PeerProcess.h"
#include "WaitFor.h"

namespace {

using quorvex::test::NetNamespace;

const char kTv[] = "10.79.0.1";
// The clients that stall, and everyone else.
const char kStaller[] = "10.79.0.2";
const char kOther[] = "10.79.0.3";
// The TV's own clients.
const char kOwn[] = "127.0.0.1";

struct Answer {
    int status = 0;
    std::string body;
};

// Sends the request and reads its answer: through the body its
// Content-Length gives, or to the end of the stream. Status 0 when the
// connection ended (or a read waited 30 s) before a whole head.
Answer roundTrip(int fd, const std::string& request) {
    Answer answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return answer;
    std::string text;
    size_t headEnd = std::string::npos;
    size_t total = std::string::npos;
    char buffer[65536];
    while (total == std::string::npos || text.size() < total) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos && (headEnd = text.find("\r\n\r\n")) != std::string::npos) {
            const size_t length = text.find("Content-Length: ");
            if (length != std::string::npos && length < headEnd)
                total = headEnd + 4 + std::strtoul(text.c_str() + length + 16, nullptr, 10);
        }
    }
    if (headEnd == std::string::npos || text.compare(0, 9, "HTTP/1.1 ") != 0) return answer;
    answer.status = std::atoi(text.c_str() + 9);
    answer.body = text.substr(headEnd + 4);
    return answer;
}

class QuilbHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(tv.create(&why)) << why;
        ASSERT_TRUE(lan.create(&why)) << why;
        ASSERT_TRUE(tv.link("zvqh0", std::string(kTv) + "/24", lan, "zvqh1", std::string(kStaller) + "/24"));
        ASSERT_TRUE(lan.ip({"addr", "add", std::string(kOther) + "/24", "dev", "zvqh1"}));
    }

    void start(int threads) {
        ASSERT_TRUE(host.start({"ip", "netns", "exec", tv.name(), QUILBHOST, "--plugin", SIZED_ANSWER_PLUGIN,
                                "--listen", "0.0.0.0", "--threads", std::to_string(threads)}));
    }

    // A connection from one of the LAN's addresses (or, from the loopback
    // address, one of the TV's own clients); receiveBuffer > 0 keeps the
    // client's window that small. Reads wait at most 30 s.
    int connectFrom(const char* from, int receiveBuffer = 0) {
        const bool own = std::string(from) == kOwn;
        NetNamespace::Enter inside(own ? tv : lan);
        EXPECT_TRUE(inside.ok());
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local)) << from;
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(host.port());
        inet_pton(AF_INET, own ? kOwn : kTv, &server.sin_addr);
        EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server));
        m_sockets.push_back(fd);
        return fd;
    }

    // One GET of a small answer from the other address (or from): its
    // microseconds, from the connect to the last byte, or -1 when it was not
    // answered.
    int64_t timedSmallGet(const char* from = kOther) {
        const auto begun = std::chrono::steady_clock::now();
        const int fd = connectFrom(from);
        const Answer answer = roundTrip(fd, "GET /ws/size/58 HTTP/1.1\r\nConnection: close\r\n\r\n");
        const int64_t took =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun)
                .count();
        closeNow(fd);
        return answer.status == 200 && answer.body.size() == 58 ? took : -1;
    }

    void closeNow(int fd) {
        ::close(fd);
        m_sockets.erase(std::find(m_sockets.begin(), m_sockets.end(), fd));
    }

    void TearDown() override {
        for (const int fd : m_sockets) ::close(fd);
    }

    NetNamespace tv;
    NetNamespace lan;
    quorvex::test::PeerProcess host;

private:
    std::vector<int> m_sockets;
};

// 8 clients ask 8 MB answers and read none of them (each far more than the
// socket buffers on the way take): the answers wait with their own
// connections (or go with them, past what one address may leave untaken),
// and every other client's answer comes at once.
TEST_F(QuilbHostTest, ClientsThatDoNotReadHoldNoOneElsesAnswer) {
    start(8);
    std::vector<int> stalled;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(connectFrom(kStaller, 4096));
        const std::string request = "GET /ws/size/8000000 HTTP/1.1\r\n\r\n";
        ASSERT_EQ(static_cast<ssize_t>(request.size()),
                  ::send(stalled.back(), request.data(), request.size(), MSG_NOSIGNAL));
    }
    // Each answer has begun to arrive: none waits for another's.
    const auto begun = [&] {
        return std::count_if(stalled.begin(), stalled.end(), [](int fd) {
            int queued = 0;
            return ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0;
        });
    };
    EXPECT_TRUE(quorvex::test::waitFor([&] { return begun() == 8; })) << begun() << " of the 8 answers begun";
    // Microseconds of each; one unanswered GET is enough to tell.
    std::vector<int64_t> times;
    while (times.size() < 20 && (times.empty() || times.back() >= 0)) times.push_back(timedSmallGet());
    ASSERT_EQ(times.end(), std::find(times.begin(), times.end(), -1))
        << "GET " << times.size() << " was not answered within 30 s";
    std::sort(times.begin(), times.end());
    std::printf("20 GETs of 58 bytes beside 8 clients that do not read: median %.2f ms, slowest %.2f ms\n",
                times[10] / 1000.0, times.back() / 1000.0);
    // At once, whatever the stalled clients hold; 1 s only catches a hang.
    EXPECT_LT(times.back(), 1000000);
}

// A body announced and never sent holds no worker: with the one worker
// there is, another client's GET is answered at once, and the silent client
// is answered 408 a few seconds after it connected, as a slow head is.
TEST_F(QuilbHostTest, AnAnnouncedBodyThatNeverComesHoldsNoWorker) {
    start(1);
    const auto connected = std::chrono::steady_clock::now();
    const int silent = connectFrom(kStaller);
    const std::string head = "POST /ws/body HTTP/1.1\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(static_cast<ssize_t>(head.size()), ::send(silent, head.data(), head.size(), MSG_NOSIGNAL));
    const int64_t other = timedSmallGet();
    EXPECT_GE(other, 0);
    EXPECT_LT(other, 1000000) << "the GET waited for the silent client's body";
    const Answer answer = roundTrip(silent, "");
    const int64_t after = quorvex::test::msSince(connected);
    EXPECT_EQ(408, answer.status);
    // The server's request time of 5 s; the slack is for a loaded machine.
    EXPECT_LT(after, 8000);
}

// The plug-ins take bodies of up to 2 MiB: the server reads one of exactly
// that length whole before the handler runs, and refuses a longer one as
// too large, and a chunked one (whose length is not known ahead) asking for
// a length, without waiting for its bytes.
TEST_F(QuilbHostTest, BodiesOverTheLimitAreRefusedAsTooLarge) {
    start(2);
    struct Case {
        const char* name;
        std::string head;
        std::string body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"2 MiB", "Content-Length: 2097152\r\n", std::string(2097152, 'b'), 200, "2097152 2097152"},
        {"one byte more", "Content-Length: 2097153\r\n", "", 413, ""},
        {"chunked", "Transfer-Encoding: chunked\r\n", "", 411, ""},
    };
    for (const Case& c : cases) {
        const int fd = connectFrom(kOther);
        const Answer answer =
            roundTrip(fd, "POST /ws/body HTTP/1.1\r\nConnection: close\r\n" + c.head + "\r\n" + c.body);
        closeNow(fd);
        EXPECT_EQ(c.status, answer.status) << c.name;
        EXPECT_EQ(c.answer, answer.body) << c.name;
    }
}

// The TV's own clients are not one LAN address: beyond the 16 connections
// an address of the LAN may have open, they are served. A LAN address past
// its count is told so (503), and the others are served throughout.
TEST_F(QuilbHostTest, TheTvsOwnClientsHaveACountOfTheirOwn) {
    start(2);
    const std::string partHead = "GET /ws/size/1 HTTP/1.1\r\n";
    for (const char* from : {kOwn, kStaller})
        for (int i = 0; i < 16; ++i) {
            const int fd = connectFrom(from);
            ASSERT_EQ(static_cast<ssize_t>(partHead.size()),
                      ::send(fd, partHead.data(), partHead.size(), MSG_NOSIGNAL));
        }
    EXPECT_GE(timedSmallGet(kOwn), 0) << "a 17th connection of the TV's own";
    const Answer over = roundTrip(connectFrom(kStaller), "GET /ws/size/58 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(503, over.status);
    EXPECT_GE(timedSmallGet(), 0);
}

}  // namespace
