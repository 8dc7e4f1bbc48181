#include "IVKKernelModules.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "IVKLog.h"
#include "PCTime.h"

extern char** environ;

namespace {

// A module command that hangs must not hold the module's creation forever.
const std::chrono::seconds kCommandDeadline(30);
const size_t kRootLimit = 1024;

}  // namespace

std::string IVKKernelModules::FileSystemRoot() {
    const char* root = getenv("IVK_FS_ROOT");
    return root && strlen(root) < kRootLimit ? root : "";
}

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

void IVKKernelModules::m_AwaitModule(const char* awaited, char* buffer) const {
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
}

void IVKKernelModules::InsertModules(const char* awaited, const char* const* commands) const {
    char buffer[kListBytes + 1] = {};
    IVK_LOG(IVK_LOG_INFO, "INFO: _ivk_InsertModule().");
    m_AwaitModule(awaited, buffer);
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

int IVKKernelModules::UseCount(const char* list, const std::string& module) {
    std::string name = module;
    for (char& c : name)
        if (c == '-') c = '_';
    // Lines "name size count users state address".
    for (const char* line = list; line && *line;) {
        const char* end = strchr(line, '\n');
        const size_t length = end ? static_cast<size_t>(end - line) : strlen(line);
        const std::string text(line, length);
        const size_t blank = text.find(' ');
        if (blank != std::string::npos && text.compare(0, blank, name) == 0 && blank == name.size()) {
            int size = 0, count = -1;
            if (sscanf(text.c_str() + blank, "%d %d", &size, &count) == 2 && count >= 0) return count;
            return -1;
        }
        line = end ? end + 1 : nullptr;
    }
    return -1;
}

void IVKKernelModules::RemoveUnusedModules(const char* awaited, const char* const* files) const {
    char buffer[kListBytes + 1] = {};
    IVK_LOG(IVK_LOG_INFO, "INFO: _ivk_RemoveModule().");
    m_AwaitModule(awaited, buffer);
    for (const char* const* file = files; *file; ++file) {
        std::string module(*file);
        const size_t slash = module.rfind('/');
        if (slash != std::string::npos) module = module.substr(slash + 1);
        if (module.size() > 3 && module.compare(module.size() - 3, 3, ".ko") == 0)
            module.resize(module.size() - 3);
        // Read again for each: an unload before may have freed this one.
        if (!ReadProcModules(buffer)) break;
        const int users = UseCount(buffer, module);
        if (users != 0) {
            IVK_LOG(IVK_LOG_INFO, "INFO: %s kept (%s).", module.c_str(), users < 0 ? "not loaded" : "in use");
            continue;
        }
        const std::string command = std::string("rmmod ") + *file;
        IVK_LOG(IVK_LOG_INFO, "INFO: Remove module - %s.", command.c_str());
        if (ExecShell(command.c_str()) == -1)
            IVK_LOG(IVK_LOG_ERROR, "ERROR: m_ExecShell(%s).", command.c_str());
    }
}
