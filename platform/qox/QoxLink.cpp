#include "QoxLink.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "QoxWire.h"

namespace qox {

namespace {

std::atomic<int64_t>& callTimeoutMs() {
    static std::atomic<int64_t> timeout{3000};
    return timeout;
}

}  // namespace

void QoxLink::setCallTimeout(std::chrono::milliseconds timeout) {
    callTimeoutMs() = timeout.count();
}

std::unique_ptr<QoxLink> QoxLink::connect(const std::string& socketPath, EventHandler handler) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path)) return nullptr;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    // A host that takes no connection (its backlog full) or no command
    // holds the caller no longer than a call may last: the send time-out
    // bounds the connect too.
    const int64_t timeoutMs = callTimeoutMs().load();
    const timeval sendLimit = {static_cast<time_t>(timeoutMs / 1000),
                               static_cast<suseconds_t>(timeoutMs % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<QoxLink>(new QoxLink(fd, std::move(handler)));
}

QoxLink::QoxLink(int fd, EventHandler handler)
    : m_fd(fd), m_timeout(callTimeoutMs().load()), m_handler(std::move(handler)) {
    m_reader = std::thread(&QoxLink::readLoop, this);
    m_eventThread = std::thread(&QoxLink::eventLoop, this);
}

QoxLink::~QoxLink() {
    close();
}

bool QoxLink::call(const std::vector<std::string>& fields, std::string& reply) {
    reply.clear();
    std::lock_guard<std::mutex> callLock(m_callMutex);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_broken || m_stopping) return false;
        m_replied = false;
    }
    // Refused before a byte is sent: the link stays usable.
    if (wire::bodySize(fields) > wire::MAX_MESSAGE) return false;
    const bool sent = wire::sendMessage(m_fd, fields);
    std::unique_lock<std::mutex> lock(m_mutex);
    // A command sent in part leaves the stream unreadable for the host.
    if (!sent) {
        breakLink();
        return false;
    }
    if (!m_changed.wait_for(lock, m_timeout, [this] { return m_replied || m_broken; })) breakLink();
    if (!m_replied) return false;
    m_replied = false;
    reply = std::move(m_reply);
    return true;
}

void QoxLink::breakLink() {
    if (m_broken) return;
    m_broken = true;
    ::shutdown(m_fd, SHUT_RDWR);
    m_changed.notify_all();
}

bool QoxLink::broken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_broken && !m_stopping;
}

void QoxLink::readLoop() {
    std::vector<std::string> fields;
    while (wire::receiveMessage(m_fd, fields)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (fields.size() == 2 && fields[0] == "reply") {
            m_reply = std::move(fields[1]);
            m_replied = true;
            m_changed.notify_all();
        } else if (fields.size() == 4 && fields[0] == "event") {
            m_events.push_back(std::move(fields));
            m_changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_broken = true;
    m_changed.notify_all();
}

void QoxLink::eventLoop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_events.empty(); });
        if (m_stopping) return;
        std::vector<std::string> event = std::move(m_events.front());
        m_events.pop_front();
        lock.unlock();
        if (m_handler) m_handler(std::atoi(event[1].c_str()), event[2], event[3]);
        lock.lock();
    }
}

void QoxLink::close() {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_changed.notify_all();
        // Our end of the stream tells the host to let the plug-in go, and
        // the host ends its own once it has: after close the host no longer
        // counts the client as open. A host that does not end its side holds
        // the caller no longer than a call.
        if (!m_broken) {
            ::shutdown(m_fd, SHUT_WR);
            m_changed.wait_for(lock, m_timeout, [this] { return m_broken; });
        }
    }
    ::shutdown(m_fd, SHUT_RDWR);
    if (m_reader.joinable()) m_reader.join();
    if (m_eventThread.joinable()) m_eventThread.join();
    // Commands still waiting see the broken link; the socket closes once no
    // caller can be inside send.
    std::lock_guard<std::mutex> callLock(m_callMutex);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace qox
