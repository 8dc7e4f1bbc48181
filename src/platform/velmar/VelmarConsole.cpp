#include "VelmarConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "KeyEvent.h"
#include "Log.h"
#include "Time.h"
#include "TraceArea.h"
#include "VelmarApplication.h"

extern quorvex::base::ThreadConfig THREAD_VELMAR_CONSOLE;

namespace quorvex {
namespace application {
namespace velmar {

namespace {

// Reads of standard input take at most this much; a full chunk means more
// may be waiting, so lines are split only after a shorter one.
constexpr size_t kChunk = 1024;

// How often a thread waiting for the UI thread checks that an application
// is still there to run its line.
constexpr int kWaitSliceMs = 100;

// The line the UI thread ran last; only the UI thread touches it.
std::string& lastExecutedLine() {
    static std::string* line = new std::string;
    return *line;
}

}  // namespace

VelmarConsole::VelmarConsole() : VelmarConsole(STDIN_FILENO) {}

VelmarConsole::VelmarConsole(int inputFd)
    : base::Thread(&THREAD_VELMAR_CONSOLE, std::string()), m_input(inputFd) {
    if (pipe2(m_pipe, O_CLOEXEC) != 0) {
        base::Log::error(TRACE_UI_ENGINE, "Unable to create pipe for VelmarConsole (%d)", errno);
        m_pipe[0] = m_pipe[1] = -1;
    }
    m_handler = std::make_shared<CommandHandler>(this);
    base::Log::ConsoleSink::addCommandHandler(m_handler);
}

VelmarConsole::~VelmarConsole() {
    base::Log::ConsoleSink::removeCommandHandler(m_handler);
    m_handler.reset();
    // A console never started or never stopped still leaves no thread or
    // descriptor behind.
    stop();
}

bool VelmarConsole::scriptLinesAccepted() {
#ifdef ZV_NO_CONSOLE_SCRIPTS
    return false;
#else
    return true;
#endif
}

std::string VelmarConsole::lastLine() const {
    base::ScopedMutex lock(m_lineMutex);
    return m_lastLine;
}

bool VelmarConsole::ended() const {
    base::ScopedMutex lock(m_lineMutex);
    return m_ended;
}

void VelmarConsole::setEnded() {
    base::ScopedMutex lock(m_lineMutex);
    m_ended = true;
}

void VelmarConsole::Run() {
    std::string buffer;
    // Waits before every read, on the input and the wake-up pipe together,
    // so that stop() reaches the thread whatever the input does: a blocking
    // read could never be interrupted while standard input stays open.
    while (VelmarApplication::instance() && !ended()) {
        pollfd fds[2] = {{m_input, POLLIN, 0}, {m_pipe[0], POLLIN, 0}};
        const nfds_t count = m_pipe[0] >= 0 ? 2 : 1;
        const int ready = poll(fds, count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (count == 2 && fds[1].revents) {
            char byte;
            if (read(m_pipe[0], &byte, 1) != 1)
                base::Log::error(TRACE_UI_ENGINE, "Unable to read from pipe in VelmarConsole::Run() (%d)",
                                 errno);
            break;
        }
        if (!fds[0].revents) continue;
        if (fds[0].revents & POLLNVAL) break;
        char chunk[kChunk];
        const ssize_t got = read(m_input, chunk, sizeof chunk);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            setEnded();
        } else {
            buffer.append(chunk, size_t(got));
            // A full chunk: more may be waiting; wait for it (or the pipe)
            // before splitting.
            if (size_t(got) == kChunk) continue;
        }
        takeLines(buffer);
    }
    // A last line without its newline is never run.
    buffer.clear();
}

void VelmarConsole::takeLines(std::string& buffer) {
    size_t start = 0;
    for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
        handleLine(buffer.substr(start, end - start));
        start = end + 1;
    }
    if (start == buffer.size()) {
        std::string().swap(buffer);
    } else if (start) {
        buffer.erase(0, start);
    }
}

std::shared_ptr<VelmarConsoleProcessEvent> VelmarConsole::handleLine(const std::string& line) {
    if (line == "/") return handleLine(lastLine());
    if (line == "/quit") setEnded();
    std::shared_ptr<VelmarConsoleProcessEvent> event;
    if (VelmarApplication* application = VelmarApplication::instance()) {
        event = std::make_shared<VelmarConsoleProcessEvent>(weak_from_this(), line);
        application->sendEvent(event);
    }
    if (!line.empty()) {
        base::ScopedMutex lock(m_lineMutex);
        m_lastLine = line;
    }
    return event;
}

bool VelmarConsole::stop(const base::Time& bound) {
    // The application's shutdown and a lost X server's farewell may both
    // get here.
    int failure = 0;
    {
        base::ScopedMutex lock(m_stopMutex);
        if (!m_woken && m_pipe[1] >= 0 && write(m_pipe[1], "q", 1) != 1) failure = errno;
        m_woken = true;
    }
    if (failure)
        base::Log::error(TRACE_UI_ENGINE, "Unable to write 'q' to pipe in VelmarConsole (%d)", failure);
    // A reader that has not ended still polls the pipe: it stays open.
    if (!Wait(bound).ok()) return false;
    base::ScopedMutex lock(m_stopMutex);
    for (int& fd : m_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    return true;
}

bool VelmarConsole::CommandHandler::handleCommand(const std::string& line, std::string& output) {
    VelmarApplication* application = VelmarApplication::instance();
    if (application && application->isAppThread()) return m_console->executeCommand(line);
    std::shared_ptr<VelmarConsoleProcessEvent> event = m_console->handleLine(line);
    if (!event || !event->wait()) return false;
    output += event->output();
    return event->handled();
}

void VelmarConsole::CommandHandler::injectKey(int key, unsigned char byte) {
    std::printf("Handled: %d (0x%x)\n", key, byte);
    std::fflush(stdout);
    VelmarApplication* application = VelmarApplication::instance();
    if (!application) return;
    const uint64_t now = base::Time::monoMS();
    application->sendEvent(std::make_shared<KeyEvent>(InputEvent::Press, key, std::string(), false, now));
    application->sendEvent(std::make_shared<KeyEvent>(InputEvent::Release, key, std::string(), false, now));
}

bool VelmarConsole::CommandHandler::handleRaw(const std::string& text) {
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        int key = 0;
        switch (m_escape) {
            case 0:
                if (byte == 27) {
                    m_escape = 27;
                    continue;
                }
                if (byte == 13) key = 13;
                break;
            case 27:
                m_escape = 0;
                if (byte == '[') {
                    m_escape = 91;
                    continue;
                }
                break;
            default:
                m_escape = 0;
                if (byte == 'A') key = 38;
                if (byte == 'B') key = 40;
                if (byte == 'C') key = 39;
                if (byte == 'D') key = 37;
                break;
        }
        if (key) {
            injectKey(key, byte);
        } else {
            std::printf("Unhandled: 0x%x\n", byte);
            std::fflush(stdout);
        }
    }
    return true;
}

VelmarConsoleProcessEvent::VelmarConsoleProcessEvent(std::weak_ptr<VelmarConsole> console, std::string line)
    : m_console(std::move(console)), m_line(std::move(line)) {}

void VelmarConsoleProcessEvent::run() {
    if (m_console.lock()) {
        // Written before done is set under the mutex, read after the waiter
        // has seen it there.
        m_handled = base::Log::ConsoleSink::handleCommand(m_line, m_output);
        std::string& last = lastExecutedLine();
        if (!m_line.empty() || !last.empty()) {
            const long long t = static_cast<long long>(ZokApplication::timeSinceStart().ms());
            base::Log::error(TRACE_LOG, "Executed: %s: %02lld:%02lld:%02lld.%03lld", m_line.c_str(),
                             t / 3600000, t % 3600000 / 60000, t % 60000 / 1000, t % 1000);
            last = m_line;
        }
    }
    base::ScopedMutex lock(m_mutex);
    m_done = true;
    m_condition.broadcast();
}

bool VelmarConsoleProcessEvent::done() const {
    base::ScopedMutex lock(m_mutex);
    return m_done;
}

bool VelmarConsoleProcessEvent::wait() {
    base::ScopedMutex lock(m_mutex);
    while (!m_done) {
        // Without an application nobody runs the event any more: the UI
        // loop has ended (or never began), and waiting on would hang the
        // calling console for good.
        if (!VelmarApplication::instance()) return false;
        m_condition.wait(&m_mutex, base::Time(kWaitSliceMs));
    }
    return true;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
