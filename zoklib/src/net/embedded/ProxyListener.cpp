#include "ProxyListener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvex {
namespace net {

ProxyListener::ProxyListener(Handler handler, size_t workers)
    : m_handler(std::move(handler)), m_workerCount(workers ? workers : 1) {}

ProxyListener::~ProxyListener() {
    stop();
}

bool ProxyListener::start(uint16_t port) {
    if (m_listen != -1) return false;
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listening == -1) return false;
    const int on = 1;
    ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 64) != 0 ||
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listening);
        return false;
    }
    m_listen = listening;
    m_port = ntohs(address.sin_port);
    for (size_t i = 0; i < m_workerCount; ++i) m_workers.emplace_back(&ProxyListener::work, this);
    m_acceptThread = std::thread(&ProxyListener::acceptLoop, this);
    return true;
}

void ProxyListener::stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_listen == -1) return;
        m_stopping = true;
        for (const int descriptor : m_active) ::shutdown(descriptor, SHUT_RDWR);
    }
    m_condition.notify_all();
    const char wake = 0;
    (void)!::write(m_wake[1], &wake, 1);
    m_acceptThread.join();
    for (std::thread& worker : m_workers) worker.join();
    for (const int descriptor : m_queue) ::close(descriptor);
    m_queue.clear();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void ProxyListener::acceptLoop() {
    for (;;) {
        pollfd entries[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR) return;
        if (entries[1].revents) return;
        if (!(entries[0].revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int client = ::accept4(m_listen, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client == -1) continue;
        // Bound to loopback, so every client should be local; anything else
        // is not served.
        if (peer.sin_family != AF_INET || (ntohl(peer.sin_addr.s_addr) >> 24) != 127) {
            ::close(client);
            continue;
        }
        const int on = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_queue.size() >= kQueueLimit) {
            ::close(client);
            continue;
        }
        m_queue.push_back(client);
        m_condition.notify_one();
    }
}

void ProxyListener::work() {
    for (;;) {
        int client = -1;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_condition.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_stopping) return;
            client = m_queue.front();
            m_queue.pop_front();
            m_active.insert(client);
        }
        {
            SocketConnection connection(client);
            m_handler(connection);
            std::lock_guard<std::mutex> lock(m_mutex);
            // Out of the set before the descriptor closes, so stop never
            // shuts down a number the system has given to someone else.
            m_active.erase(client);
        }
    }
}

}  // namespace net
}  // namespace quorvex
