#include "WebSocketThread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {

using WebSocket::IWebSocketHandler;

namespace {

// Calls of one connection's reading in one pass at most (a frame header and
// a piece each), so that a peer that keeps sending leaves the others their
// turn.
constexpr int kCallsPerPass = 16;
// How long a removal waits for the pass that may still use the handler.
constexpr int kRemovalWaitMs = 5000;

// The thread whose loop is running on this one, if any.
thread_local const WebSocketThread* t_serving = nullptr;

}  // namespace

WebSocketThread::WebSocketThread(const std::string& name) : base::Thread(&THREAD_WEBSOCKET, name) {
    if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
}

WebSocketThread::~WebSocketThread() {
    if (m_wakePipe[0] >= 0) ::close(m_wakePipe[0]);
    if (m_wakePipe[1] >= 0) ::close(m_wakePipe[1]);
}

void WebSocketThread::prepare(const std::shared_ptr<IWebSocketHandler>& handler) {
    base::ScopedMutex lock(m_mutex);
    if (handler && handler->connection) handler->connection->attach(m_self, [this] { wake(); });
}

bool WebSocketThread::addHandler(const std::shared_ptr<IWebSocketHandler>& handler) {
    if (!handler) return false;
    base::ScopedMutex lock(m_mutex);
    if (!m_running) return false;
    // From here on, closes asked by other threads are carried out on this
    // thread, which reads the connection.
    if (handler->connection) handler->connection->attach(m_self, [this] { wake(); });
    m_handlers.push_back(handler);
    m_condition.signal();
    wake();
    return true;
}

bool WebSocketThread::removeHandler(const std::shared_ptr<IWebSocketHandler>& handler) {
    base::ScopedMutex lock(m_mutex);
    const auto it = std::find(m_handlers.begin(), m_handlers.end(), handler);
    if (it == m_handlers.end()) return false;
    m_handlers.erase(it);
    if (std::this_thread::get_id() == m_self) return true;
    const uint64_t pass = m_passes;
    const base::Deadline deadline{base::Time(kRemovalWaitMs)};
    while (m_inPass && m_passes == pass) {
        if (deadline.passed()) {
            base::Log::error(TRACE_WEBSOCKET, "A removed WebSocket handler is still in use after %d ms",
                             kRemovalWaitMs);
            break;
        }
        wake();
        m_passBegun.waitUntil(&m_mutex, deadline);
    }
    return true;
}

void WebSocketThread::stop() {
    base::ScopedMutex lock(m_mutex);
    m_running = false;
    m_stopRequested = true;
    m_condition.signal();
    wake();
}

void WebSocketThread::wake() {
    // The loop itself looks at every connection again before it sleeps, so
    // a wake-up asked from within it would only cost a pass.
    if (m_wakePipe[1] < 0 || t_serving == this) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    while (::write(m_wakePipe[1], &byte, 1) < 0 && errno == EINTR) {
    }
}

void WebSocketThread::drainWake() {
    char bytes[64];
    while (::read(m_wakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

void WebSocketThread::setClosedCallback(std::function<void(const std::shared_ptr<IWebSocketHandler>&)> closed) {
    base::ScopedMutex lock(m_mutex);
    m_closed = std::move(closed);
}

void WebSocketThread::takeClosed(std::vector<std::shared_ptr<IWebSocketHandler>>& closed,
                                 std::function<void(const std::shared_ptr<IWebSocketHandler>&)>& tell) {
    if (!m_closed) return;
    for (auto it = m_handlers.begin(); it != m_handlers.end();) {
        if ((*it)->connection && !(*it)->connection->isClosed()) {
            ++it;
            continue;
        }
        closed.push_back(*it);
        it = m_handlers.erase(it);
    }
    if (!closed.empty()) tell = m_closed;
}

void WebSocketThread::Start() {
    base::Thread::Start();
    // Not WaitRunning: the owner's own call of it must still return.
    base::ScopedMutex lock(m_mutex);
    while (!m_running && !m_stopRequested && GetState() != Joined && GetState() != Finished)
        m_condition.wait(&m_mutex, base::Time(100));
}

void WebSocketThread::Run() {
    {
        base::ScopedMutex lock(m_mutex);
        m_self = std::this_thread::get_id();
        t_serving = this;
        // A stop that came before the body ran is not undone here.
        m_running = !m_stopRequested;
        m_condition.broadcast();
    }
    std::vector<std::shared_ptr<IWebSocketHandler>> snapshot;
    std::vector<std::shared_ptr<IWebSocketHandler>> closed;
    std::vector<pollfd> fds;
    std::function<void(const std::shared_ptr<IWebSocketHandler>&)> tell;
    for (;;) {
        snapshot.clear();
        // Told without the lock: the callback may take locks of its own that
        // rank before this thread's.
        for (const auto& handler : closed) tell(handler);
        closed.clear();
        {
            base::ScopedMutex lock(m_mutex);
            takeClosed(closed, tell);
            if (!closed.empty()) continue;
            ++m_passes;
            m_passBegun.broadcast();
            for (const auto& handler : m_handlers)
                if (handler->connection && !handler->connection->isClosed()) snapshot.push_back(handler);
            m_inPass = !snapshot.empty();
            if (snapshot.empty()) {
                if (!m_running) break;
                m_condition.wait(&m_mutex, base::Time());
                if (!m_running) break;
                continue;
            }
            if (!m_running) break;
        }
        // Closes asked and deadlines first; the poll waits no longer than
        // the nearest deadline.
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        fds.clear();
        fds.push_back(pollfd{m_wakePipe[0], POLLIN, 0});
        for (const auto& handler : snapshot) {
            WebSocket::IConnection& connection = *handler->connection;
            const int left = connection.service(now);
            if (left >= 0 && (timeout < 0 || left < timeout)) timeout = left;
            // One that has just ended is let go by the next pass, at once.
            if (connection.isClosed()) timeout = 0;
            short events = 0;
            if (!connection.isClosed()) {
                // A peer that leaves its output unread is read no more: what
                // it sends (pings) would only add to that output.
                if (!connection.outputFull()) events |= POLLIN;
                if (connection.outputPending() || handler->hasPendingOutput()) events |= POLLOUT;
            }
            // A negative descriptor is left out by poll and keeps the
            // entries in step with the snapshot.
            fds.push_back(pollfd{events ? connection.socket() : -1, events, 0});
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready > 0) {
            if (fds[0].revents) drainWake();
            for (size_t i = 0; i < snapshot.size(); ++i) {
                const short revents = fds[i + 1].revents;
                if (!revents) continue;
                const auto& handler = snapshot[i];
                WebSocket::IConnection& connection = *handler->connection;
                // An error or hang-up shows in the write, which ends the
                // connection, also when its reading waits.
                if ((revents & (POLLOUT | POLLERR | POLLHUP)) && connection.outputPending())
                    connection.writeOutput();
                if (!connection.isClosed() && !connection.outputFull() &&
                    (revents & (POLLIN | POLLHUP | POLLERR))) {
                    // A call reads one header and one piece; while more has
                    // arrived a few more calls follow, a budget small enough
                    // that every connection still gets its turn soon.
                    for (int call = 0; call < kCallsPerPass; ++call) {
                        connection.processIncoming();
                        if (!connection.inputMayFollow() || connection.outputFull()) break;
                    }
                }
                // What was just read made, or others queued, goes out in this
                // pass as far as the socket takes it; none of it waits.
                if (!connection.isClosed() && !connection.outputFull() && handler->hasPendingOutput())
                    handler->sendPendingOutput();
            }
        }
    }
    snapshot.clear();
    {
        base::ScopedMutex lock(m_mutex);
        m_inPass = false;
        m_passBegun.broadcast();
        // Closes asked just before the stop still reach their peers.
        const auto now = std::chrono::steady_clock::now();
        for (const auto& handler : m_handlers)
            if (handler->connection && !handler->connection->isClosed()) handler->connection->service(now);
        for (const auto& handler : m_handlers) handler->onClose();
        if (m_closed) closed.insert(closed.end(), m_handlers.begin(), m_handlers.end());
        tell = m_closed;
        m_handlers.clear();
    }
    for (const auto& handler : closed) tell(handler);
    t_serving = nullptr;
}

}  // namespace quorvex
