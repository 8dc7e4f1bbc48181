#include "HostLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

namespace npapihost {

namespace {

ssize_t streamWrite(void* cookie, const char* data, size_t size) {
    static_cast<HostLog*>(cookie)->writeText(data, size);
    return static_cast<ssize_t>(size);
}

}  // namespace

HostLog& HostLog::instance() {
    static HostLog log;
    return log;
}

void HostLog::appendLocked(std::string line) {
    if (line.size() > kMaxLineBytes) line.resize(kMaxLineBytes);
    mirrorLocked(line);
    if (m_lines.size() >= kMaxLines) m_lines.erase(m_lines.begin(), m_lines.begin() + kMaxLines / 10);
    m_lines.push_back(std::move(line));
}

void HostLog::mirrorLocked(const std::string& line) {
    if (!m_mirrorFailure.empty() && (std::chrono::steady_clock::now() < m_retryAt || !recoverLocked())) {
        ++m_mirrorLost;
        return;
    }
    if (!m_mirror) return;
    if (!m_mirrorPath.empty() && m_mirrorBytes + line.size() + 1 > kMaxMirrorBytes && !rollOverLocked()) {
        ++m_mirrorLost;
        return;
    }
    if (m_mirrorBytes + line.size() + 1 > kMaxMirrorBytes) {
        ++m_mirrorDropped;
        return;
    }
    if (!putLocked(line)) {
        failLocked(std::string("cannot write to it: ") + std::strerror(errno), false);
        ++m_mirrorLost;
    }
}

bool HostLog::putLocked(const std::string& line) {
    errno = 0;
    const bool written = std::fprintf(m_mirror, "%s\n", line.c_str()) >= 0 && std::fflush(m_mirror) == 0;
    if (!written) {
        const int error = errno;
        std::clearerr(m_mirror);
        errno = error;
        return false;
    }
    m_mirrorBytes += line.size() + 1;
    return true;
}

void HostLog::failLocked(const std::string& reason, bool rotating) {
    if (m_mirrorFailure.empty()) {
        const std::string name = m_mirrorPath.empty() ? "stream" : "file " + m_mirrorPath;
        std::fprintf(stderr,
                     "nphost: the log %s stops: %s; its lines are kept in memory and counted until it can be "
                     "written again\n",
                     name.c_str(), reason.c_str());
        std::fflush(stderr);
    }
    m_mirrorFailure = reason;
    m_rotationFailed = rotating;
    m_retryAt = std::chrono::steady_clock::now() + kRetry;
}

bool HostLog::recoverLocked() {
    m_retryAt = std::chrono::steady_clock::now() + kRetry;
    if (m_rotationFailed) return rollOverLocked();
    const std::string reason = m_mirrorFailure;
    m_mirrorFailure.clear();
    if (putLocked("(" + std::to_string(m_mirrorLost) + " lines before this were not written: " + reason +
                  ")")) {
        m_mirrorLost = 0;
        return true;
    }
    m_mirrorFailure = reason;
    return false;
}

void HostLog::write(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    appendLocked(line);
}

void HostLog::writeText(const char* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            appendLocked(std::move(m_partial));
            m_partial.clear();
        } else if (m_partial.size() < kMaxLineBytes) {
            m_partial += data[i];
        }
    }
}

std::vector<std::string> HostLog::lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void HostLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_partial.clear();
}

bool HostLog::rollOverLocked() {
    const std::string previous = m_mirrorPath + ".1";
    // Only the log's own file moves aside: whatever stands in its place now
    // (a folder, another's file) stays, and the new file is made only where
    // nothing is.
    struct stat ours {
    }, there{};
    const bool own = m_mirror && fstat(fileno(m_mirror), &ours) == 0 &&
                     stat(m_mirrorPath.c_str(), &there) == 0 && ours.st_dev == there.st_dev &&
                     ours.st_ino == there.st_ino;
    if (own) {
        if (std::rename(m_mirrorPath.c_str(), previous.c_str()) != 0) {
            failLocked("cannot move the full file to " + previous + ": " + std::strerror(errno), true);
            return false;
        }
        std::fprintf(m_mirror,
                     "log file full at %zu bytes: the lines after this go to a new %s, and this file is %s\n",
                     m_mirrorBytes, m_mirrorPath.c_str(), previous.c_str());
        std::fflush(m_mirror);
    }
    const int fd = open(m_mirrorPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* next = fd < 0 ? nullptr : fdopen(fd, "w");
    if (!next) {
        failLocked("cannot make a new " + m_mirrorPath + ": " + std::strerror(errno), true);
        if (fd >= 0) close(fd);
        return false;
    }
    if (m_mirror) std::fclose(m_mirror);
    m_mirror = next;
    m_mirrorBytes = 0;
    std::string first = "the earlier lines are in " + previous;
    if (m_mirrorLost)
        first +=
            " (and " + std::to_string(m_mirrorLost) + " lines were not written: " + m_mirrorFailure + ")";
    m_mirrorFailure.clear();
    m_rotationFailed = false;
    m_mirrorLost = 0;
    if (!putLocked(first)) failLocked(std::string("cannot write to it: ") + std::strerror(errno), false);
    return true;
}

void HostLog::endMirrorLocked() {
    if (m_mirrorLost) {
        std::fprintf(stderr, "nphost: %zu log lines were not written to the log %s: %s\n", m_mirrorLost,
                     m_mirrorPath.empty() ? "stream" : ("file " + m_mirrorPath).c_str(),
                     m_mirrorFailure.c_str());
        std::fflush(stderr);
    }
    m_mirrorFailure.clear();
    m_rotationFailed = false;
    m_mirrorLost = 0;
    if (!m_mirrorPath.empty()) {
        if (m_mirror) std::fclose(m_mirror);
        m_mirror = nullptr;
        m_mirrorPath.clear();
    }
    if (m_mirror && m_mirrorDropped) {
        std::fprintf(m_mirror, "log file full at %zu bytes: %zu later lines kept in memory only\n",
                     m_mirrorBytes, m_mirrorDropped);
        std::fflush(m_mirror);
    }
    m_mirrorBytes = 0;
    m_mirrorDropped = 0;
}

void HostLog::mirrorTo(FILE* stream) {
    std::lock_guard<std::mutex> lock(m_mutex);
    endMirrorLocked();
    m_mirror = stream;
}

bool HostLog::mirrorTo(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    endMirrorLocked();
    m_mirror = std::fopen(path.c_str(), "w");
    if (m_mirror) m_mirrorPath = path;
    return m_mirror != nullptr;
}

FILE* HostLog::stream() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream) {
        cookie_io_functions_t functions = {};
        functions.write = streamWrite;
        m_stream = fopencookie(this, "w", functions);
        // Each write reaches the log at once; the debug modules flush anyway.
        if (m_stream) std::setvbuf(m_stream, nullptr, _IONBF, 0);
    }
    return m_stream;
}

}  // namespace npapihost
