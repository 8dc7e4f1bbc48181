#include "HostLog.h"

#include <sys/types.h>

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
    if (m_mirror && !m_mirrorPath.empty() && m_mirrorBytes + line.size() + 1 > kMaxMirrorBytes)
        rollOverLocked();
    if (m_mirror && m_mirrorBytes + line.size() + 1 <= kMaxMirrorBytes) {
        std::fprintf(m_mirror, "%s\n", line.c_str());
        std::fflush(m_mirror);
        m_mirrorBytes += line.size() + 1;
    } else if (m_mirror) {
        ++m_mirrorDropped;
    }
    if (m_lines.size() >= kMaxLines) m_lines.erase(m_lines.begin(), m_lines.begin() + kMaxLines / 10);
    m_lines.push_back(std::move(line));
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

void HostLog::rollOverLocked() {
    const std::string previous = m_mirrorPath + ".1";
    std::fprintf(m_mirror,
                 "log file full at %zu bytes: the lines after this go to a new %s, and this file is %s\n",
                 m_mirrorBytes, m_mirrorPath.c_str(), previous.c_str());
    std::fclose(m_mirror);
    std::rename(m_mirrorPath.c_str(), previous.c_str());
    m_mirror = std::fopen(m_mirrorPath.c_str(), "w");
    m_mirrorBytes = 0;
    if (!m_mirror) return;
    const int written = std::fprintf(m_mirror, "the earlier lines are in %s\n", previous.c_str());
    std::fflush(m_mirror);
    if (written > 0) m_mirrorBytes = static_cast<size_t>(written);
}

void HostLog::endMirrorLocked() {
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
