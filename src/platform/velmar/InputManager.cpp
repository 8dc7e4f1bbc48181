#include "InputManager.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "KeyEvent.h"
#include "Log.h"
#include "TraceArea.h"
#include "VelmarApplication.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct HoldStyle {
    const char* name;
    int value;
};

const HoldStyle kHoldStyles[] = {
    {"PRESS+RELEASE", 2},
    {"PRESS+RELEASE+PRESS+RELEASE", 3},
    {"PRESS+PRESS+RELEASE", 1},
};

constexpr int kFifoAttempts = 11;
constexpr std::chrono::milliseconds kFifoRetry(10);
constexpr size_t kFifoRecordSize = 8;

}  // namespace

std::string InputManager::launcherDirectory() {
    const char* directory = std::getenv("ZV_LAUNCHER_DIR");
    return directory && *directory ? directory : "/mtd_down/launcher";
}

InputManager::InputManager(const std::string& holdStyle) : InputManager(holdStyle, launcherDirectory()) {}

InputManager::InputManager(const std::string& holdStyle, const std::string& fifoDirectory) {
    parseHoldStyle(holdStyle);
    openInput(fifoDirectory);
}

InputManager::~InputManager() {
    closeInput();
}

void InputManager::openInput(const std::string& fifoDirectory) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        m_wakeRead = ends[0];
        m_wakeWrite = ends[1];
        // A poster writes while it holds the loop mutex: it must never block
        // on a pipe the UI thread has not drained yet.
        fcntl(m_wakeWrite, F_SETFL, fcntl(m_wakeWrite, F_GETFL) | O_NONBLOCK);
    }

    char path[4096];
    std::snprintf(path, sizeof path, "%s/fifo_%d", fifoDirectory.c_str(), static_cast<int>(getpid()));
    m_fifoPath = path;
    // One attempt now; the others run inside the UI loop's first waits, so
    // that a launcher that is late with its FIFO never holds up the first
    // frame.
    m_fifoAttemptsLeft = kFifoAttempts;
    openFifo();
}

void InputManager::openFifo() {
    --m_fifoAttemptsLeft;
    m_nextFifoAttempt = std::chrono::steady_clock::now() + kFifoRetry;
    // Non-blocking: the open must not wait for the launcher to open its end.
    m_launcherFifo = open(m_fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_launcherFifo >= 0) {
        m_fifoAttemptsLeft = 0;
        m_launcherKeepAlive = open(m_fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
}

void InputManager::closeInput() {
    for (int* fd : {&m_wakeRead, &m_wakeWrite, &m_launcherFifo, &m_launcherKeepAlive}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void InputManager::wake() {
    const char byte = ' ';
    if (m_wakeWrite >= 0 && write(m_wakeWrite, &byte, 1) < 0) {
        // EAGAIN: the pipe is full of wake bytes, so the loop wakes anyway.
    }
}

void InputManager::wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Real time, as select sleeps it: the retries must come due whatever
    // clock the rest of the process reads.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    fd_set readable;
    while (true) {
        const Clock::time_point now = Clock::now();
        if (m_launcherFifo < 0 && m_fifoAttemptsLeft > 0 && now >= m_nextFifoAttempt) {
            openFifo();
            continue;
        }
        // The caller's timeout, or the next FIFO attempt when it comes first.
        bool untilRetry = false;
        long sliceUs = -1;
        if (timeoutMs >= 0)
            sliceUs = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                            std::max(deadline - now, Clock::duration(0)))
                                            .count());
        if (m_launcherFifo < 0 && m_fifoAttemptsLeft > 0) {
            const long retryUs = static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(m_nextFifoAttempt - now).count());
            if (sliceUs < 0 || retryUs < sliceUs) {
                sliceUs = retryUs;
                untilRetry = true;
            }
        }
        FD_ZERO(&readable);
        int highest = -1;
        if (m_launcherFifo >= 0) {
            FD_SET(m_launcherFifo, &readable);
            highest = m_launcherFifo;
        }
        if (m_wakeRead >= 0) {
            FD_SET(m_wakeRead, &readable);
            if (m_wakeRead > highest) highest = m_wakeRead;
        }
        timeval timeout{sliceUs / 1000000, sliceUs % 1000000};
        const int ready = select(highest + 1, &readable, nullptr, nullptr, sliceUs < 0 ? nullptr : &timeout);
        if (ready > 0) break;
        // A signal, or the caller's timeout: return; a due retry: go on.
        if (ready < 0 || !untilRetry) return;
    }

    if (m_launcherFifo >= 0 && FD_ISSET(m_launcherFifo, &readable)) {
        char record[kFifoRecordSize];
        const ssize_t got = read(m_launcherFifo, record, sizeof record);
        if (got < 0 && errno != EAGAIN) {
            std::perror("read");
        } else if (got == 0) {
            // Only without our own writer (it could not be opened): the
            // FIFO stays at end of file, so stop watching it.
            close(m_launcherFifo);
            m_launcherFifo = -1;
        }
        return;
    }
    if (m_wakeRead >= 0 && FD_ISSET(m_wakeRead, &readable)) {
        char byte;
        if (read(m_wakeRead, &byte, 1) < 0) {
            // Nothing to consume; the next wait sleeps again.
        }
    }
}

void InputManager::parseHoldStyle(const std::string& name) {
    for (const HoldStyle& row : kHoldStyles) {
        if (name == row.name) {
            m_holdStyle = row.value;
            return;
        }
    }
    base::Log::fatal(TRACE_VELMAR_GRAPHICS, "Invalid holdstyle %s", name.c_str());
}

std::string InputManager::holdStyleName(int value) {
    for (const HoldStyle& row : kHoldStyles)
        if (row.value == value) return row.name;
    return "None";
}

void InputManager::handleTvKey(int action, int tvCode) {
    std::shared_ptr<KeyEvent> event = KeyEvent::fromTvKey(action, tvCode);
    if (!event) return;
    if (VelmarApplication* application = VelmarApplication::instance()) application->sendEvent(event);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
