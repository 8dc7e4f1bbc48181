// The broker's wait list holds only connections it has open, even while a
// child forked by the process the broker runs in holds a copy of one it
// closed: that copy keeps the connection's registration alive unless the
// broker takes it off the list before the close, and the old connection's
// end is then reported under its number, which the next connection gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WaitFor.h"
#include "ZqBinderTestSupport.h"

using namespace zqtest;

namespace {

std::set<int> OpenFds() {
    std::set<int> fds;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir("/proc/self/fd"), closedir);
    const int own = listing ? dirfd(listing.get()) : -1;
    while (dirent* entry = listing ? readdir(listing.get()) : nullptr)
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) fds.insert(std::atoi(entry->d_name));
    return fds;
}

// The inode fd stands for, 0 when fd is not open. Looked up by its path:
// the descriptors are the broker thread's, not this one's to use.
ino_t InodeOf(int fd) {
    struct stat node;
    return stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &node) == 0 ? node.st_ino : 0;
}

// A connection the broker accepted: its local address is the broker's.
bool BrokerSide(int fd) {
    sockaddr_un address{};
    socklen_t size = sizeof address;
    const size_t length = std::strlen(kZqBrokerAddress);
    return getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sun_family == AF_UNIX &&
           size == offsetof(sockaddr_un, sun_path) + 1 + length && address.sun_path[0] == '\0' &&
           std::memcmp(address.sun_path + 1, kZqBrokerAddress, length) == 0;
}

// The registrations of a wait list (epoll descriptor): each descriptor
// number with the inode it was registered for.
std::vector<std::pair<int, ino_t>> Registrations(int epollFd) {
    std::vector<std::pair<int, ino_t>> found;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(epollFd));
    for (std::string line; std::getline(info, line);) {
        if (line.compare(0, 4, "tfd:") != 0) continue;
        const size_t at = line.find("ino:");
        if (at == std::string::npos) continue;
        found.emplace_back(std::atoi(line.c_str() + 4),
                           static_cast<ino_t>(std::stoull(line.substr(at + 4), nullptr, 16)));
    }
    return found;
}

// The wait list that holds the registration of fd.
int WaitListOf(int fd) {
    for (int candidate : OpenFds()) {
        char target[64] = {};
        const std::string path = "/proc/self/fd/" + std::to_string(candidate);
        if (readlink(path.c_str(), target, sizeof target - 1) <= 0 ||
            std::strcmp(target, "anon_inode:[eventpoll]") != 0)
            continue;
        for (const auto& registered : Registrations(candidate))
            if (registered.first == fd && registered.second == InodeOf(fd)) return candidate;
    }
    return -1;
}

// A forked child that holds only a copy of fd until it is let go.
class CopyHolder {
public:
    explicit CopyHolder(int fd) {
        int release[2];
        if (pipe2(release, O_CLOEXEC) != 0) return;
        const int keep[2] = {std::min(fd, release[0]), std::max(fd, release[0])};
        m_pid = fork();
        if (m_pid == 0) {
            // Only what a child may call after a fork of a threaded process.
            syscall(SYS_close_range, 3u, static_cast<unsigned>(keep[0] - 1), 0u);
            syscall(SYS_close_range, static_cast<unsigned>(keep[0] + 1), static_cast<unsigned>(keep[1] - 1), 0u);
            syscall(SYS_close_range, static_cast<unsigned>(keep[1] + 1), ~0u, 0u);
            char byte;
            while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(release[0]);
        m_release = release[1];
    }
    ~CopyHolder() {
        if (m_release >= 0) close(m_release);
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
    }
    bool Started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

TEST(ZqBrokerWaitList, AClosedConnectionLeavesTheWaitListThoughAChildHoldsACopy) {
    ZQ_SKIP_WITHOUT_NAMESPACE();
    BrokerThread broker;
    ASSERT_TRUE(broker.Start());
    const std::set<int> before = OpenFds();
    auto first = std::make_unique<Process>();
    ASSERT_GE(first->fd, 0);
    // The broker's side of the first process's connection.
    int accepted = -1;
    for (int fd : OpenFds())
        if (!before.count(fd) && BrokerSide(fd)) accepted = fd;
    ASSERT_GE(accepted, 0);
    const ino_t inode = InodeOf(accepted);
    const int waitList = WaitListOf(accepted);
    ASSERT_GE(waitList, 0);
    CopyHolder child(accepted);
    ASSERT_TRUE(child.Started());
    // The process ends: the broker closes its connection.
    first.reset();
    ASSERT_TRUE(quorvex::test::waitFor([&] { return InodeOf(accepted) != inode; }));
    for (const auto& registered : Registrations(waitList))
        EXPECT_EQ(registered.second, InodeOf(registered.first))
            << "descriptor " << registered.first << " is registered for a connection the broker closed";
    // The next session (its connection given the closed one's number) is
    // not taken for the old one's end.
    EXPECT_LT(RootSessionTakes(), std::chrono::hours(1));
}

}  // namespace
