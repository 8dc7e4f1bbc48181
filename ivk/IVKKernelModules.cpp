#include "IVKKernelModules.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "IVKLog.h"
#include "PCTime.h"

extern char** environ;

namespace {

// A module command that hangs must not hold the module's creation forever.
const std::chrono::seconds kCommandDeadline(30);

}  // namespace

int IVKKernelModules::ReadProcModules(char* buffer) const {
    return m_ReadList(buffer, "INFO: _ivk_ReadProcModules().");
}

int IVKKernelModules::m_ReadList(char* buffer, const char* entryLog) const {
    IVK_LOG(IVK_LOG_INFO, "%s", entryLog);
    const int fd = open((m_root + "/proc/modules").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: Can't open modules proc file.");
        return 0;
    }
    int count = 0;
    while (count < kListBytes) {
        const ssize_t got = read(fd, buffer + count, kListBytes - count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        count += static_cast<int>(got);
    }
    close(fd);
    buffer[count] = '\0';
    if (count == 0) {
        IVK_LOG(IVK_LOG_ERROR, "ERROR: cannot read modules proc file.");
        return 0;
    }
    return buffer[0] != '\0';
}

int IVKKernelModules::ExecShell(const char* command) {
    if (!command) return -1;
    char shell[] = "/bin/sh", dashC[] = "-c";
    std::string text(command);
    char* arguments[] = {shell, dashC, &text[0], nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, shell, nullptr, nullptr, arguments, environ) != 0) return -1;
    const auto until = std::chrono::steady_clock::now() + kCommandDeadline;
    int status = 0;
    while (true) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) return status;
        if (ended < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > until) {
            IVK_LOG(IVK_LOG_ERROR, "ERROR: [%s] did not end; killed.", command);
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void IVKKernelModules::InsertModules(const char* awaited, const char* const* commands) const {
    char buffer[kListBytes + 1] = {};
    IVK_LOG(IVK_LOG_INFO, "INFO: _ivk_InsertModule().");
    for (int attempt = 1;; ++attempt) {
        if (ReadProcModules(buffer) && strstr(buffer, awaited)) {
            IVK_LOG(IVK_LOG_INFO, "INFO: --- IVK MODULE CHECKED!! ---");
            PCTime::Sleep(kAttemptMs);
            break;
        }
        if (attempt == kAttempts) break;
        IVK_LOG(IVK_LOG_INFO, "INFO: --- IVK MODULE CHECKING... ---[%d]", attempt);
        PCTime::Sleep(kAttemptMs);
    }
    for (const char* const* command = commands; *command; ++command) {
        IVK_LOG(IVK_LOG_INFO, "INFO: Insert module - %s.", *command);
        if (ExecShell(*command) == -1) IVK_LOG(IVK_LOG_ERROR, "ERROR: m_ExecShell(%s).", *command);
    }
    IVK_LOG(IVK_LOG_INFO, "INFO: D/D Modules for IVK is loaded complete!");
}

void IVKKernelModules::InsertSoundModules(const char* awaited, const char* const* commands) const {
    char buffer[kListBytes + 1] = {};
    IVK_LOG(IVK_LOG_INFO, "INFO: _ivk_InsertModule().");
    int first = 0;
    for (int attempt = 1;; ++attempt) {
        if (m_ReadList(buffer, "INFO: _ivk_ReadProcModules()___.") && strstr(buffer, awaited)) {
            IVK_LOG(IVK_LOG_INFO, "INFO: --- usbcore CHECKED!! ---");
            if (strstr(buffer, "snd_usb_audio")) {
                IVK_LOG(IVK_LOG_INFO, "INFO: --- IVK MODULE CHECKED!! ---");
                return;
            }
            if (strstr(buffer, "snd_rawmidi"))
                first = kAfterRawMidiCommand;
            else
                PCTime::Sleep(kAttemptMs);
            break;
        }
        if (attempt == kAttempts) break;
        IVK_LOG(IVK_LOG_INFO, "INFO: --- IVK MODULE CHECKING... ---[%d]", attempt);
        PCTime::Sleep(kAttemptMs);
    }
    for (int index = 0; commands[index]; ++index) {
        if (index < first) continue;
        IVK_LOG(IVK_LOG_INFO, "INFO: Insert module_call execShell - %s.", commands[index]);
        IVK_LOG(IVK_LOG_INFO, "_execShell_Enter. \n");
        if (ExecShell(commands[index]) == -1)
            IVK_LOG(IVK_LOG_ERROR, "ERROR: execShell(%s).", commands[index]);
    }
    IVK_LOG(IVK_LOG_INFO, "INFO: D/D Modules for IVK is loaded complete!");
}
