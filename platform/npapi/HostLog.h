#ifndef NPAPI_HOSTLOG_H
#define NPAPI_HOSTLOG_H

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace npapihost {

// The browser's log: what plug-ins print through the print hook and the
// host's debug output, and the host's own notes. Kept in memory (bounded:
// the oldest lines go first) and copied to a file when one is set, up to
// kMaxMirrorBytes a file: later lines stay in memory only, and the file
// ends with one line that counts them. Any thread.
class HostLog {
public:
    static HostLog& instance();

    void write(const std::string& line);
    // Text that may hold several lines or end inside one; the part after
    // the last line break waits for the next text.
    void writeText(const char* data, size_t size);
    std::vector<std::string> lines();
    void clear();
    // Every line is copied there too, within the file's bound (null: none);
    // the caller keeps the file. The file set before gets the count of the
    // lines it did not take.
    void mirrorTo(FILE* file);
    // A stream whose writes become log lines (one per line break), for the
    // debug output of the plug-ins' debug modules. Lives for the process.
    FILE* stream();

    static constexpr size_t kMaxLines = 10000;
    static constexpr size_t kMaxLineBytes = 4096;
    static constexpr size_t kMaxMirrorBytes = 16 << 20;

private:
    HostLog() = default;
    void appendLocked(std::string line);
    void endMirrorLocked();

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_partial;
    FILE* m_mirror = nullptr;
    size_t m_mirrorBytes = 0;
    size_t m_mirrorDropped = 0;
    FILE* m_stream = nullptr;
};

}  // namespace npapihost

#endif
