#include "DumpFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

std::mutex& directoryMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::string& configuredDirectory() {
    static std::string* path = new std::string;
    return *path;
}

}  // namespace

void DumpFiles::setDirectory(const std::string& path) {
    std::lock_guard<std::mutex> lock(directoryMutex());
    configuredDirectory() = path;
}

std::string DumpFiles::directory() {
    std::lock_guard<std::mutex> lock(directoryMutex());
    std::string path = configuredDirectory();
    if (path.empty()) path = "/tmp/velmar-" + std::to_string(geteuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        base::Log::error(TRACE_VELMAR_SURFACE, "Cannot make dump directory %s (errno %d)", path.c_str(),
                         errno);
        return std::string();
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        base::Log::error(TRACE_VELMAR_SURFACE, "Dump directory %s is not a directory of this user",
                         path.c_str());
        return std::string();
    }
    if ((info.st_mode & 0777) != 0700 && chmod(path.c_str(), 0700) != 0) {
        base::Log::error(TRACE_VELMAR_SURFACE, "Cannot make dump directory %s private", path.c_str());
        return std::string();
    }
    return path;
}

int DumpFiles::openNew(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && std::rename(path.c_str(), (path + ".bak").c_str()) != 0) return -1;
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
