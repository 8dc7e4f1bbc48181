#include "TelnetServer.h"

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Log.h"

namespace quorvex {
namespace net {
namespace {

const char SERVER_STOP_BYTE = 'q';
const char REAP_BYTE = ' ';

}  // namespace

TelnetServer::TelnetServer(uint16_t port, const ZokIpAddr& address)
    : Thread(&base::THREAD_TELNET_SERVER, std::string()), m_port(port), m_address(address) {}

TelnetServer::~TelnetServer() {
    stop();
    Wait(base::Time(0));
    if (m_listenSocket >= 0) close(m_listenSocket);
}

void TelnetServer::stop() {
    if (m_stopping.exchange(true)) return;
    m_wakePipe.write(SERVER_STOP_BYTE);
}

void TelnetServer::wake() {
    if (!m_stopping) m_wakePipe.write(REAP_BYTE);
}

uint16_t TelnetServer::waitListening(const base::Time& timeout) {
    base::ScopedMutex lock(m_listenMutex);
    base::Time remaining = timeout;
    while (!m_listeningPort && !m_ended)
        if (!m_listenCondition.waitRemaining(&m_listenMutex, remaining).ok()) break;
    return m_listeningPort;
}

void TelnetServer::setListening(uint16_t port) {
    base::ScopedMutex lock(m_listenMutex);
    m_listeningPort = port;
    m_listenCondition.broadcast();
}

bool TelnetServer::startListening() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        base::Log::error(TRACE_TELNET, "could not create socket");
        return false;
    }
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = m_address.isValid() ? m_address.address() : htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (!m_bindFailureLogged) base::Log::error(TRACE_TELNET, "could not bind to port");
        m_bindFailureLogged = true;
        close(fd);
        return false;
    }
    // A burst of clients waits in the kernel's queue while the thread
    // accepts them one by one; a short queue would drop their requests.
    if (listen(fd, SOMAXCONN) != 0) {
        base::Log::error(TRACE_TELNET, "could not listen on port");
        close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_listenSocket = fd;
    setListening(ntohs(address.sin_port));
    return true;
}

TelnetServer::Wake TelnetServer::readWake() {
    char byte = 0;
    const int result = m_wakePipe.read(byte);
    if (result < 0 && (errno == EAGAIN || errno == EINTR)) return WOKEN;
    if (result < 0) {
        base::Log::error(TRACE_TELNET, "Failed to read from wakeup pipe: %d", errno);
        return FAILED;
    }
    if (result == 0) {
        base::Log::error(TRACE_TELNET, "Failed to read from wakeup pipe, connection closed");
        return FAILED;
    }
    return byte == SERVER_STOP_BYTE ? STOP : WOKEN;
}

bool TelnetServer::waitBeforeRetry() {
    const uint64_t deadline = base::Time::mono().ms() + LISTEN_RETRY_MS;
    for (;;) {
        const uint64_t now = base::Time::mono().ms();
        if (m_stopping || now >= deadline) return !m_stopping;
        pollfd wakeFd = {m_wakePipe.readEnd(), POLLIN, 0};
        const int ready = poll(&wakeFd, 1, static_cast<int>(deadline - now));
        if (ready < 0 && errno != EINTR) return false;
        if (ready > 0) {
            reap();
            if (readWake() != WOKEN) return false;
        }
    }
}

void TelnetServer::Run() {
    while (!m_stopping && m_wakePipe.valid()) {
        if (m_listenSocket < 0 && !startListening()) {
            if (++m_listenFailures >= MAX_LISTEN_FAILURES) {
                base::Log::error(TRACE_TELNET, "Too many failures attempting to listen, shutting down");
                break;
            }
            if (!waitBeforeRetry()) break;
            continue;
        }
        pollfd fds[2] = {{m_wakePipe.readEnd(), POLLIN, 0}, {m_listenSocket, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (m_stopping) break;
        if (ready < 0) {
            base::Log::error(TRACE_TELNET, "Failed to select");
            break;
        }
        reap();
        if (fds[0].revents && readWake() != WOKEN) break;
        if (fds[1].revents) accept();
    }
    // Every connection's thread ends before the server's: they reach the
    // server until then, and logging threads may keep a connection itself
    // alive a little longer.
    for (const auto& connection : m_connections) {
        base::Log::removeSink(connection);
        connection->stop();
    }
    for (const auto& connection : m_connections) connection->Wait(base::Time(0));
    m_connections.clear();
    base::ScopedMutex lock(m_listenMutex);
    m_ended = true;
    m_listenCondition.broadcast();
}

void TelnetServer::accept() {
    const int fd = accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Nothing was waiting after all (the client gave up): no failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
        if (m_acceptFailures++ == 0) {
            base::Log::error(TRACE_TELNET, "Failed to accept socket");
        } else {
            // Twice in a row: listen anew on the next pass.
            close(m_listenSocket);
            m_listenSocket = -1;
            m_acceptFailures = 0;
            setListening(0);
        }
        return;
    }
    m_acceptFailures = 0;
    auto connection = std::make_shared<TelnetConnection>(fd, this);
    m_connections.insert(connection);
    connection->Start();
    base::Log::addSink(connection, false);
}

void TelnetServer::reap() {
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if ((*it)->isAlive()) {
            ++it;
            continue;
        }
        base::Log::removeSink(*it);
        (*it)->Wait(base::Time(0));
        it = m_connections.erase(it);
    }
}

}  // namespace net
}  // namespace quorvex
