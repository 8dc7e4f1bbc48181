#include "TelnetConnection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "Configuration.h"
#include "ConsoleSink.h"
#include "StringFormatter.h"

namespace quorvex {
namespace net {
namespace {

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

TelnetWakePipe::TelnetWakePipe() {
    if (pipe2(m_fds, O_CLOEXEC | O_NONBLOCK) != 0) m_fds[0] = m_fds[1] = -1;
}

TelnetWakePipe::~TelnetWakePipe() {
    for (int fd : m_fds)
        if (fd >= 0) close(fd);
}

bool TelnetWakePipe::write(char byte) {
    if (m_fds[1] < 0) return false;
    const ssize_t written = ::write(m_fds[1], &byte, 1);
    return written == 1 || (written < 0 && wouldBlock(errno));
}

int TelnetWakePipe::read(char& byte) {
    if (m_fds[0] < 0) {
        errno = EBADF;
        return -1;
    }
    const ssize_t count = ::read(m_fds[0], &byte, 1);
    return count < 0 ? -1 : static_cast<int>(count);
}

TelnetConnection::TelnetConnection(int socket, std::function<void()> wake, int64_t source)
    : m_socket(socket),
      m_wake(std::move(wake)),
      m_startTime(base::Time::mono()),
      m_lastInputMs(m_startTime.ms()),
      m_source(source) {
    if (m_socket >= 0) fcntl(m_socket, F_SETFL, fcntl(m_socket, F_GETFL) | O_NONBLOCK);
}

TelnetConnection::~TelnetConnection() {
    close();
}

void TelnetConnection::close(const std::string& reason) {
    base::ScopedMutex lock(m_mutex);
    if (!m_closing && m_socket >= 0 && !hasPendingOutput() &&
        ::send(m_socket, reason.data(), reason.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // Gone already, or no room: nothing more to tell.
    }
    close();
}

void TelnetConnection::close() {
    base::ScopedMutex lock(m_mutex);
    m_closing = true;
    m_wake = nullptr;
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

bool TelnetConnection::overflowed() const {
    base::ScopedMutex lock(m_mutex);
    return m_overflowed;
}

void TelnetConnection::closeSoon(bool overflow) {
    if (overflow) m_overflowed = true;
    if (m_closing.exchange(true)) return;
    if (m_wake) m_wake();
}

bool TelnetConnection::readInput() {
    char buffer[1024];
    if (m_closing || m_socket < 0) return false;
    const ssize_t count = recv(m_socket, buffer, sizeof buffer - 1, 0);
    if (count < 0 && wouldBlock(errno)) return true;
    if (count <= 0) return false;
    m_lastInputMs = base::Time::monoMS();
    if (!m_input.append(buffer, static_cast<size_t>(count))) {
        base::Log::error(TRACE_TELNET, "Dropping telnet client: a line of more than %zu bytes",
                         TelnetInputParser::kMaxInput);
        return false;
    }
    return processInput();
}

bool TelnetConnection::flushOutput() {
    base::ScopedMutex lock(m_mutex);
    return !m_closing && m_socket >= 0 && flushPending();
}

bool TelnetConnection::processInput() {
    typedef TelnetInputParser Parser;
    Parser::Item item;
    while (m_input.next(item)) {
        if (m_closing || m_socket < 0) return false;
        m_madeRequest = true;
        switch (item.kind) {
            case Parser::HELLO:
                if (!send("ServerHello\n")) return false;
                if (item.level) setThreshold(item.level);
                if (!sendLogLevel()) return false;
                selectAreas(item.text);
                if (!sendTraceAreas()) return false;
                break;
            case Parser::LEVEL:
                if (item.level) setThreshold(item.level);
                if (!sendLogLevel()) return false;
                break;
            case Parser::RAW:
                if (!send(Parser::RAW_BEGIN)) return false;
                break;
            case Parser::TRACE:
                if (item.hasAreas) selectAreas(item.text);
                if (!sendTraceAreas()) return false;
                break;
            case Parser::COMMAND: {
                std::string reply;
                if (!base::Log::ConsoleSink::handleCommand(item.text, reply)) {
                    if (!send("unhandled command: " + item.text + "\n")) return false;
                } else if (!reply.empty()) {
                    if (reply.back() != '\n') reply += '\n';
                    if (!send(reply)) return false;
                }
                break;
            }
            case Parser::RAW_INPUT:
                base::Log::ConsoleSink::handleRawInput(item.text);
                break;
            case Parser::END_RAW:
                if (!send(Parser::RAW_END)) return false;
                if (!item.text.empty()) base::Log::ConsoleSink::handleRawInput(item.text);
                break;
        }
    }
    return !m_closing;
}

void TelnetConnection::setThreshold(int level) {
    base::ScopedMutex lock(m_mutex);
    m_threshold = level;
}

void TelnetConnection::selectAreas(const std::string& specification) {
    const base::TraceAreas selected = base::TraceAreas::parse(specification);
    base::ScopedMutex lock(m_mutex);
    m_selectedAreas = selected.areas();
}

bool TelnetConnection::sendLogLevel() {
    int threshold;
    {
        base::ScopedMutex lock(m_mutex);
        threshold = m_threshold;
    }
    return send(std::string("LogLevel: ") + base::Log::logLevelName(threshold) + "\n");
}

bool TelnetConnection::sendTraceAreas() {
    std::vector<std::string> names;
    {
        base::ScopedMutex lock(m_mutex);
        for (const TraceArea* area : m_selectedAreas) names.push_back(area->name);
    }
    // By name, so that a client sees the same list for the same choice.
    std::sort(names.begin(), names.end());
    std::string reply = "TraceAreas: ";
    for (size_t i = 0; i < names.size(); ++i) reply += (i ? "," : "") + names[i];
    return send(reply + "\n");
}

bool TelnetConnection::send(const std::string& bytes) {
    base::ScopedMutex lock(m_mutex);
    if (m_closing || m_socket < 0) return false;
    const bool wasEmpty = !hasPendingOutput();
    size_t sent = 0;
    if (wasEmpty) {
        const ssize_t count = ::send(m_socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && !wouldBlock(errno)) {
            closeSoon(false);
            return false;
        }
        sent = count < 0 ? 0 : static_cast<size_t>(count);
    }
    if (sent == bytes.size()) return true;
    const size_t waiting = m_pending.size() - m_pendingOffset;
    if (waiting + bytes.size() - sent > MAX_PENDING_BYTES) {
        closeSoon(true);
        return false;
    }
    if (m_pendingOffset > m_pending.size() / 2) {
        m_pending.erase(0, m_pendingOffset);
        m_pendingOffset = 0;
    }
    m_pending.append(bytes, sent, std::string::npos);
    // The console's thread now has to watch the socket for room.
    if (wasEmpty && m_wake) m_wake();
    return true;
}

bool TelnetConnection::flushPending() {
    while (hasPendingOutput()) {
        const ssize_t count = ::send(m_socket, m_pending.data() + m_pendingOffset,
                                     m_pending.size() - m_pendingOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0) return wouldBlock(errno);
        m_pendingOffset += static_cast<size_t>(count);
    }
    m_pending.clear();
    m_pendingOffset = 0;
    return true;
}

bool TelnetConnection::hasPendingOutput() const {
    base::ScopedMutex lock(m_mutex);
    return m_pendingOffset < m_pending.size();
}

bool TelnetConnection::passes(const base::Log::Message& message) const {
    if (message.level >= m_threshold) return true;
    if (!message.area) return false;
    if (m_selectedAreas.empty()) return message.area->enabled;
    return m_selectedAreas.count(const_cast<TraceArea*>(message.area)) != 0;
}

void TelnetConnection::receive(const base::Log::Message& message) {
    if (m_closing) return;
    {
        base::ScopedMutex lock(m_mutex);
        if (!passes(message)) return;
    }
    // Formatted outside the mutex: other threads may be writing meanwhile.
    // A failed write has stopped the connection already.
    send(formatLine(message, m_startTime, base::Configuration::logAbsoluteTime));
}

std::string TelnetConnection::formatLine(const base::Log::Message& message, const base::Time& start,
                                         bool absoluteTime) {
    using base::StringFormatter;
    std::string body = message.area ? message.area->name : std::string();
    body.append("(").append(base::Log::logLevelName(message.level)).append("):");
    if (!message.type.empty()) body.append(" type=").append(message.type);
    if (!message.text.empty()) body.append(" ").append(message.text);
    if (!message.tags.empty()) {
        body += '\n';
        for (const auto& tag : message.tags)
            body.append("    ").append(tag.first).append(": ").append(tag.second) += '\n';
    }

    const char* threadName = message.threadName.c_str();
    void* threadId = reinterpret_cast<void*>(message.threadId);
    std::string prefix;
    if (absoluteTime) {
        // The wall clock now, less the age of the record on the monotonic clock.
        const uint64_t monoNow = base::Time::mono().ms();
        const uint64_t age = message.monoTime.ms() < monoNow ? monoNow - message.monoTime.ms() : 0;
        const uint64_t wallNow = base::Time::now().ms();
        const uint64_t wall = wallNow > age ? wallNow - age : 0;
        const time_t seconds = static_cast<time_t>(wall / 1000);
        tm local{};
        localtime_r(&seconds, &local);
        prefix = StringFormatter::format("%d-%02d-%02d %02d:%02d:%02d.%03lld (%lld) [%s:%p] ",
                                         local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                         local.tm_min, local.tm_sec, static_cast<long long>(wall % 1000),
                                         static_cast<long long>(seconds), threadName, threadId);
    } else {
        const uint64_t elapsed = message.monoTime > start ? (message.monoTime - start).ms() : 0;
        prefix = StringFormatter::format(
            "%03dd %02d:%02d:%02d.%03lld [%s:%p] ", static_cast<int>(elapsed / 86400000),
            static_cast<int>(elapsed / 3600000 % 24), static_cast<int>(elapsed / 60000 % 60),
            static_cast<int>(elapsed / 1000 % 60), static_cast<long long>(elapsed % 1000), threadName,
            threadId);
    }
    return prefix + StringFormatter::indentLines(body);
}

}  // namespace net
}  // namespace quorvex
