// The guide's web server host with its real plug-in and a week's guide of
// 80 channels (13,440 programmes), asked on loopback by the TV's own user
// (a paired client): what one large answer costs the host's heap, and many
// client SQL statements at once beside the TV's channel list.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "EpgTestHarness.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "TempDir.h"

namespace {

// A connection to the host on loopback with the request sent; -1 on failure.
int sendRequest(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    const timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status of the answer on fd (0: none came), which it closes.
int statusOf(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(text.c_str() + 9) : 0;
}

// The status of request's answer on loopback to a client of the local user
// uid (needs root; 0: none came, -1: the client could not be started).
int statusAsUser(uid_t uid, int port, const std::string& request) {
    int results[2];
    if (::pipe(results) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(results[0]);
        int status = -1;
        if (::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0) {
            const int fd = sendRequest(port, request);
            status = fd < 0 ? -1 : statusOf(fd);
        }
        (void)!::write(results[1], &status, sizeof status);
        ::_exit(0);
    }
    ::close(results[1]);
    int status = -1;
    pollfd wait{results[0], POLLIN, 0};
    if (child > 0 && ::poll(&wait, 1, 60000) == 1 &&
        ::read(results[0], &status, sizeof status) != sizeof status)
        status = -1;
    ::close(results[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return status;
}

class EpgHost : public ::testing::Test {
protected:
    void SetUp() override {
        epgtest::Guide guide;
        // A programme an hour for a week: the whole list is some 4 MiB of JSON.
        guide.week(80, 1780000000);
        ASSERT_EQ(guide.load(m_folder), "");
        ASSERT_TRUE(
            host.start({QUILBHOST, "--plugin", EPGSQLPLUGIN, "--tv", m_folder.path() + "/guide.json"}));
        base = "http://127.0.0.1:" + std::to_string(host.port()) + "/ws/epg2/";
        // The first request builds the guide's database.
        ASSERT_EQ(channels(), "200");
    }

    // The status of a GET of the channel list.
    std::string channels() const {
        return quorvex::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                                          "60", base + "channels"})
            .output;
    }

    // The most the host's heap held above what it held at the previous call.
    long long heapPeak() {
        const std::string answer = host.command("heap peak");
        return answer.rfind("heap peak ", 0) == 0 ? std::atoll(answer.c_str() + 10) : -1;
    }

    quorvex::test::PeerProcess host;
    std::string base;

private:
    quorvex::test::TempDir m_folder;
};

TEST_F(EpgHost, AWholeListIsKeptOnceByThePlugInAndOnceAsTheReply) {
    if (heapPeak() < 0) GTEST_SKIP() << "this build of the host does not count its heap's peak";
    for (const char* accept : {"application/json", "application/xml"}) {
        heapPeak();
        const std::string got =
            quorvex::test::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                       "--max-time", "60", "-H", std::string("Accept: ") + accept,
                                       base + "programs?items_max=100000"})
                .output;
        ASSERT_EQ(got.substr(0, 4), "200 ") << accept;
        const long long bytes = std::atoll(got.c_str() + 4);
        ASSERT_GT(bytes, 3 << 20) << accept;
        const long long rise = heapPeak();
        std::printf("%s: %lld bytes, the host's heap rose by %lld at most (%.2fx)\n", accept, bytes, rise,
                    static_cast<double>(rise) / static_cast<double>(bytes));
        // The plug-in's printed pages and the reply they are written into,
        // with the rows of one page and the statement beside them.
        EXPECT_LT(rise, 2 * bytes + (2 << 20)) << accept;
    }
}

TEST_F(EpgHost, ManyClientStatementsAtOnceLeaveTheTvsOwnRequestsServed) {
    // A DISTINCT over sixty copies of the table: its index grows past what
    // one statement may add to SQLite's heap.
    const std::string sql =
        "WITH%20RECURSIVE%20n(v)%20AS%20(SELECT%201%20UNION%20ALL%20SELECT%20v%2B1%20FROM%20n%20WHERE%20v%"
        "3C60)"
        "%20SELECT%20count(*)%20FROM%20(SELECT%20DISTINCT%20x.ProgramName%7C%7Cx.EventId%7C%7Cn.v"
        "%20FROM%20myView%20x,%20n)";
    const std::string request =
        "GET /ws/epg2?sql=" + sql + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::vector<int> statements;
    for (int i = 0; i < 16; ++i) {
        statements.push_back(sendRequest(host.port(), request));
        ASSERT_GE(statements.back(), 0);
    }
    // Sent while the statements run: each takes a second at least.
    const auto asked = std::chrono::steady_clock::now();
    const std::string own = channels();
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
            .count();
    std::map<int, int> statuses;
    for (const int fd : statements) ++statuses[statusOf(fd)];
    std::string counted;
    for (const auto& status : statuses)
        counted += " " + std::to_string(status.second) + "x" + std::to_string(status.first);
    std::printf("the TV's channel list beside 16 statements: %s in %lld ms; the statements:%s\n", own.c_str(),
                static_cast<long long>(tookMs), counted.c_str());
    EXPECT_EQ(own, "200") << counted;
    EXPECT_LT(tookMs, 1000) << counted;
    // Four ran to their heap's end; the others were told at once.
    EXPECT_EQ(statuses[500], 4) << counted;
    EXPECT_EQ(statuses[503], 12) << counted;
}

// Another local user's program reaches the host on loopback as the TV's own
// client does: it is a stranger all the same, refused what only paired
// clients may do, and the guide it may read.
TEST_F(EpgHost, AnotherLocalUserOnLoopbackIsNotTheTvsOwnClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "another local user needs root";
    const uid_t nobody = 65534;
    const struct {
        const char* target;
        int own;
        int stranger;
    } cases[] = {
        {"?sql=SELECT%201", 200, 403},
        {"/schedules", 204, 403},
        {"/channels", 200, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string request = std::string("GET /ws/epg2") + c.target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        EXPECT_EQ(statusOf(sendRequest(host.port(), request)), c.own);
        EXPECT_EQ(statusAsUser(nobody, host.port(), request), c.stranger);
    }
}

}  // namespace
