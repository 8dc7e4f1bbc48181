#include "EventSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "Log.h"

namespace quorvex {
namespace platform {

using base::Log;

namespace {

// One sender: the bytes of its unfinished line.
struct Client {
    int fd;
    std::string pending;
    bool overlong = false;  // dropping the rest of a line past MaxLine
};

// Hands every complete line of the client's bytes to the function.
void takeLines(Client& client, const char* bytes, size_t length,
               const std::function<void(const std::string&)>& line) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '\n') {
            if (client.pending.size() < EventSocket::MaxLine)
                client.pending += bytes[i];
            else
                client.overlong = true;
            continue;
        }
        if (!client.pending.empty() && client.pending.back() == '\r') client.pending.pop_back();
        if (client.overlong)
            Log::warn(TRACE_SYSTEM, "device events: a line over %zu bytes dropped", EventSocket::MaxLine);
        else
            line(client.pending);
        client.pending.clear();
        client.overlong = false;
    }
}

// Whether the peer runs as this process's user.
bool sameUser(int fd) {
    ucred peer;
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

}  // namespace

bool EventSocket::start(const std::string& path) {
    if (m_watch.running()) return true;
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        Log::error(TRACE_SYSTEM, "device events: socket path too long: %s", path.c_str());
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size());
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            Log::error(TRACE_SYSTEM, "device events: %s exists and is no socket", path.c_str());
            return false;
        }
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // No moment in which others could connect: the socket is made private
    // before it listens.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        Log::error(TRACE_SYSTEM, "device events: cannot listen at %s: %s", path.c_str(),
                   std::strerror(errno));
        if (fd >= 0) {
            close(fd);
            unlink(path.c_str());
        }
        return false;
    }
    const std::function<void(const std::string&)> line = m_line;
    if (!m_watch.start(
            fd, [line](const WatchThread::Channel& channel) { run(channel, line); }, "device events")) {
        unlink(path.c_str());
        return false;
    }
    m_path = path;
    return true;
}

void EventSocket::stop() {
    if (!m_watch.running()) return;
    m_watch.stop();
    unlink(m_path.c_str());
}

void EventSocket::run(const WatchThread::Channel& channel,
                      const std::function<void(const std::string&)>& line) {
    std::vector<Client> clients;
    char buffer[4096];
    while (!channel.stopping) {
        std::vector<pollfd> fds = {{channel.wake, POLLIN, 0}, {channel.fd, POLLIN, 0}};
        for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            Log::error(TRACE_SYSTEM, "device events: poll failed: %s", std::strerror(errno));
            break;
        }
        if (fds[0].revents || channel.stopping) break;
        // Senders in the order they connected, each drained to what it has
        // sent so far (to its end when it closed), then new ones: a sender
        // that closed before another connected has all its lines taken first.
        std::vector<Client> open;
        for (size_t i = 0; i < clients.size(); ++i) {
            Client& client = clients[i];
            bool closed = false;
            while (fds[i + 2].revents && !channel.stopping) {
                const ssize_t length = recv(client.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (length > 0) {
                    takeLines(client, buffer, static_cast<size_t>(length), line);
                    continue;
                }
                if (length < 0 && errno == EINTR) continue;
                closed = length == 0 || errno != EAGAIN;
                break;
            }
            if (closed) {
                if (!client.pending.empty() && !client.overlong) line(client.pending);
                close(client.fd);
            } else {
                open.push_back(std::move(client));
            }
        }
        clients.swap(open);
        if (channel.stopping) break;
        if (fds[1].revents) {
            const int fd = accept4(channel.fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (!sameUser(fd)) {
                Log::warn(TRACE_SYSTEM, "device events: a connection of another user refused");
                close(fd);
                continue;
            }
            clients.push_back({fd, std::string()});
        }
    }
    for (const Client& client : clients) close(client.fd);
}

}  // namespace platform
}  // namespace quorvex
