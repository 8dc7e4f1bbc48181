#include "TelnetServer.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "Log.h"
#include "LoopbackPeer.h"

namespace quorvex {
namespace net {
namespace {

const char SERVER_STOP_BYTE = 'q';
const char WAKE_BYTE = ' ';
// Clients accepted in one pass, so that a crowd at the door does not hold
// up the clients being served.
const int ACCEPTS_PER_PASS = 64;

int spareDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

constexpr char TelnetServer::REFUSAL_TEXT[];

TelnetServer::TelnetServer(uint16_t port, const ZokIpAddr& address)
    : TelnetServer(port, address, Limits{HELLO_TIMEOUT_MS, EVICTABLE_AFTER_MS}) {}

TelnetServer::TelnetServer(uint16_t port, const ZokIpAddr& address, const Limits& limits)
    : Thread(&base::THREAD_TELNET_SERVER, std::string()),
      m_port(port),
      m_address(address),
      m_limits(limits) {}

TelnetServer::~TelnetServer() {
    stop();
    Wait(base::Time(0));
    if (m_listenSocket >= 0) close(m_listenSocket);
    if (m_spare >= 0) close(m_spare);
}

void TelnetServer::stop() {
    if (m_stopping.exchange(true)) return;
    m_wakePipe.write(SERVER_STOP_BYTE);
}

void TelnetServer::wake() {
    if (!m_stopping) m_wakePipe.write(WAKE_BYTE);
}

uint16_t TelnetServer::waitListening(const base::Time& timeout) {
    base::ScopedMutex lock(m_listenMutex);
    const base::Deadline deadline(timeout);
    while (!m_listeningPort && !m_ended)
        if (!m_listenCondition.waitUntil(&m_listenMutex, deadline).ok()) break;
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
    // A burst of clients waits in the kernel's queue until the thread
    // accepts (or refuses) them; a short queue would drop their requests.
    if (listen(fd, SOMAXCONN) != 0) {
        base::Log::error(TRACE_TELNET, "could not listen on port");
        close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_listenSocket = fd;
    // Failures count while they come in a row, and a later outage is
    // reported anew.
    m_listenFailures = 0;
    m_bindFailureLogged = false;
    setListening(ntohs(address.sin_port));
    return true;
}

TelnetServer::Wake TelnetServer::readWake() {
    for (;;) {
        char byte = 0;
        const int result = m_wakePipe.read(byte);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && errno == EAGAIN) return WOKEN;
        if (result < 0) {
            base::Log::error(TRACE_TELNET, "Failed to read from wakeup pipe: %d", errno);
            return FAILED;
        }
        if (result == 0) {
            base::Log::error(TRACE_TELNET, "Failed to read from wakeup pipe, connection closed");
            return FAILED;
        }
        if (byte == SERVER_STOP_BYTE) return STOP;
    }
}

void TelnetServer::Run() {
    while (!m_stopping && m_wakePipe.valid()) {
        const uint64_t now = base::Time::monoMS();
        if (m_spare < 0) m_spare = spareDescriptor();
        if (m_listenSocket < 0 && now >= m_listenRetryAt && !startListening()) {
            if (++m_listenFailures >= MAX_LISTEN_FAILURES) {
                base::Log::error(TRACE_TELNET, "Too many failures attempting to listen, shutting down");
                break;
            }
            m_listenRetryAt = now + m_limits.listenRetryMs;
        }
        const bool acceptPaused = m_acceptPausedUntil > now;
        // The wake-up pipe, the listening socket and every client; a
        // client's socket is watched for room only while output waits.
        std::vector<pollfd> fds = {{m_wakePipe.readEnd(), POLLIN, 0},
                                   {acceptPaused ? -1 : m_listenSocket, POLLIN, 0}};
        for (const auto& connection : m_connections)
            fds.push_back({connection->socket(),
                           static_cast<short>(POLLIN | (connection->hasPendingOutput() ? POLLOUT : 0)), 0});
        int timeout = -1;
        const auto wakeAt = [&timeout](uint64_t ms) {
            const int due = static_cast<int>(std::min<uint64_t>(ms, INT32_MAX));
            timeout = timeout < 0 ? due : std::min(timeout, due);
        };
        if (m_listenSocket < 0) wakeAt(m_listenRetryAt > now ? m_listenRetryAt - now : 0);
        if (acceptPaused) wakeAt(m_acceptPausedUntil - now);
        if (const uint64_t deadline = nextSilenceDeadline()) wakeAt(deadline > now ? deadline - now : 0);
        if (m_refusals.pending()) wakeAt(m_refusals.untilDue());
        if (m_silentDrops.pending()) wakeAt(m_silentDrops.untilDue());
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (m_stopping) break;
        if (ready < 0) {
            base::Log::error(TRACE_TELNET, "Failed to select");
            break;
        }
        if (fds[0].revents && readWake() != WOKEN) break;
        serve(fds);
        closeSilent(base::Time::monoMS());
        reap();
        if (fds[1].revents) accept();
        uint64_t count = 0;
        if (m_refusals.due(count)) logRefusals(count);
        if (m_silentDrops.due(count)) logSilentDrops(count);
    }
    // Every client's socket closes with the server's thread; a logging
    // thread that still holds a connection finds it closed.
    for (const auto& connection : m_connections) end(connection);
    m_connections.clear();
    m_connectionCount = 0;
    base::ScopedMutex lock(m_listenMutex);
    m_ended = true;
    m_listenCondition.broadcast();
}

// The clients polled in this pass, in the order of fds (from index 2).
void TelnetServer::serve(const std::vector<pollfd>& fds) {
    for (size_t i = 0; i + 2 < fds.size() && i < m_connections.size(); ++i) {
        const std::shared_ptr<TelnetConnection>& connection = m_connections[i];
        const short events = fds[i + 2].revents;
        if (!events || connection->isClosing()) continue;
        bool keep = true;
        if (events & POLLOUT) keep = connection->flushOutput();
        if (keep && (events & (POLLIN | POLLHUP | POLLERR))) keep = connection->readInput();
        // Ends at the reap of this pass.
        if (!keep) connection->close();
    }
}

void TelnetServer::reap() {
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (!(*it)->isClosing()) {
            ++it;
            continue;
        }
        const bool overflowed = (*it)->overflowed();
        end(*it);
        it = m_connections.erase(it);
        // Logged from here, outside every sink's lock.
        if (overflowed)
            base::Log::error(TRACE_TELNET, "Dropping telnet client: more than %zu bytes of output pending",
                             TelnetConnection::MAX_PENDING_BYTES);
    }
    m_connectionCount = m_connections.size();
}

void TelnetServer::end(const std::shared_ptr<TelnetConnection>& connection) {
    base::Log::removeSink(connection);
    connection->close();
}

void TelnetServer::accept() {
    for (int i = 0; i < ACCEPTS_PER_PASS; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listenSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Nothing (more) was waiting, or the client gave up: no failure.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return;
            // The process is out of descriptors, not the listening socket
            // broken: the client is refused, and the socket stays.
            if (errno == EMFILE || errno == ENFILE) {
                if (refuseWithSpare()) continue;
                m_acceptPausedUntil = base::Time::monoDeadlineMS(ACCEPT_PAUSE_MS);
                return;
            }
            if (m_acceptFailures++ == 0) {
                base::Log::error(TRACE_TELNET, "Failed to accept socket");
            } else {
                // Twice in a row: listen anew after the retry time, as
                // after a failed listen.
                close(m_listenSocket);
                m_listenSocket = -1;
                m_acceptFailures = 0;
                m_listenRetryAt = base::Time::monoMS() + m_limits.listenRetryMs;
                setListening(0);
            }
            return;
        }
        m_acceptFailures = 0;
        const int64_t source = sourceOf(fd, peer);
        if (m_connections.size() >= MAX_CONNECTIONS && !makeRoom(source, base::Time::monoMS())) {
            // Told why, without waiting for the client to read it.
            if (::send(fd, REFUSAL_TEXT, sizeof REFUSAL_TEXT - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                // Gone already: nothing to tell.
            }
            close(fd);
            uint64_t count = 0;
            if (m_refusals.add(count)) logRefusals(count);
            continue;
        }
        auto connection = std::make_shared<TelnetConnection>(
            fd, [this] { wake(); }, source);
        m_connections.push_back(connection);
        m_connectionCount = m_connections.size();
        base::Log::addSink(connection, false);
    }
}

bool TelnetServer::refuseWithSpare() {
    if (m_spare < 0) return false;
    close(m_spare);
    const int fd = accept4(m_listenSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) close(fd);
    m_spare = spareDescriptor();
    if (fd < 0) return false;
    uint64_t count = 0;
    if (m_refusals.add(count)) logRefusals(count);
    return true;
}

uint64_t TelnetServer::silenceDeadline(const TelnetConnection& connection) const {
    return connection.madeRequest() ? connection.lastInputMs() + m_limits.idleTimeoutMs
                                    : connection.startTime().ms() + m_limits.helloTimeoutMs;
}

uint64_t TelnetServer::nextSilenceDeadline() const {
    uint64_t next = 0;
    for (const auto& connection : m_connections) {
        if (connection->isClosing()) continue;
        const uint64_t deadline = silenceDeadline(*connection);
        if (!next || deadline < next) next = deadline;
    }
    return next;
}

void TelnetServer::closeSilent(uint64_t now) {
    for (const auto& connection : m_connections) {
        if (connection->isClosing() || now < silenceDeadline(*connection)) continue;
        connection->close();
        countSilentDrop();
    }
}

int64_t TelnetServer::sourceOf(int fd, const sockaddr_in& peer) {
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    if ((address >> 24) == 127) return loopbackPeerUser(fd);
    // Above every user id.
    return (int64_t(1) << 32) | address;
}

size_t TelnetServer::placesOf(int64_t source) const {
    return static_cast<size_t>(
        std::count_if(m_connections.begin(), m_connections.end(), [source](const auto& connection) {
            return !connection->isClosing() && connection->source() == source;
        }));
}

bool TelnetServer::makeRoom(int64_t source, uint64_t now) {
    const size_t own = placesOf(source);
    size_t most = 0;
    for (const auto& connection : m_connections)
        if (!connection->isClosing()) most = std::max(most, placesOf(connection->source()));
    // A client of the source holding most, when that is more than the
    // newcomer's, at once; else one of a source holding as many as the
    // newcomer's, once silent for a while. Within them, one that never made
    // a request before one that did, then the one silent longest.
    const auto mayGiveWay = [&](const TelnetConnection& connection) {
        const size_t held = placesOf(connection.source());
        if (own < most) return held == most;
        return held == own && now >= connection.lastInputMs() + m_limits.evictableAfterMs;
    };
    const auto before = [](const TelnetConnection& a, const TelnetConnection& b) {
        if (a.madeRequest() != b.madeRequest()) return !a.madeRequest();
        return a.lastInputMs() < b.lastInputMs();
    };
    auto chosen = m_connections.end();
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if ((*it)->isClosing() || !mayGiveWay(**it)) continue;
        if (chosen == m_connections.end() || before(**it, **chosen)) chosen = it;
    }
    if (chosen == m_connections.end()) return false;
    base::Log::removeSink(*chosen);
    (*chosen)->close(REFUSAL_TEXT);
    m_connections.erase(chosen);
    countSilentDrop();
    return true;
}

void TelnetServer::countSilentDrop() {
    uint64_t count = 0;
    if (m_silentDrops.add(count)) logSilentDrops(count);
}

void TelnetServer::logSilentDrops(uint64_t count) {
    const unsigned long long ms = m_limits.helloTimeoutMs;
    const unsigned long long idleMs = m_limits.idleTimeoutMs;
    if (count == 1)
        base::Log::error(
            TRACE_TELNET,
            "Dropped a silent telnet client: no request within %llu ms, nothing sent for %llu ms "
            "after one, or a newcomer took its place",
            ms, idleMs);
    else
        base::Log::error(
            TRACE_TELNET,
            "Dropped %llu silent telnet clients since the last report: no request within %llu ms, "
            "nothing sent for %llu ms after one, or a newcomer took the place",
            static_cast<unsigned long long>(count), ms, idleMs);
}

void TelnetServer::logRefusals(uint64_t count) {
    if (count == 1)
        base::Log::error(TRACE_TELNET, "Refused a telnet client: %zu clients are connected",
                         m_connections.size());
    else
        base::Log::error(TRACE_TELNET,
                         "Refused %llu telnet clients since the last report: %zu clients are connected",
                         static_cast<unsigned long long>(count), m_connections.size());
}

}  // namespace net
}  // namespace quorvex
