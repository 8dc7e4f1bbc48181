#include "InputManager.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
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
constexpr useconds_t kFifoRetryUs = 10000;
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
    // Non-blocking: start-up must not wait for the launcher to open its end.
    for (int attempt = 0; attempt < kFifoAttempts; ++attempt) {
        if (attempt > 0) usleep(kFifoRetryUs);
        m_launcherFifo = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_launcherFifo >= 0) break;
    }
    if (m_launcherFifo >= 0) m_launcherKeepAlive = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
    fd_set readable;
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
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(highest + 1, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout) <= 0) return;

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
