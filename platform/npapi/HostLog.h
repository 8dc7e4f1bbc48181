#ifndef NPAPI_HOSTLOG_H
#define NPAPI_HOSTLOG_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "LineBudget.h"

namespace npapihost {

// The browser's log: what plug-ins print through the print hook and the
// host's debug output, and the host's own notes. Kept in memory (bounded:
// the oldest lines go first) and copied to a file or a stream when one is
// set, kMaxMirrorBytes a file. Any thread.
class HostLog {
public:
    static HostLog& instance();

    void write(const std::string& line);
    // Text that may hold several lines or end inside one; the part after
    // the last line break waits for the next text.
    void writeText(const char* data, size_t size);
    std::vector<std::string> lines();
    void clear();
    // Every line is copied to the file at path too (what it held goes). A
    // full file becomes path.1 (the one before it goes) and a new one
    // begins: the latest lines, errors among them, are always in the file,
    // and the two hold at most twice the bound. False when the file cannot
    // be made.
    bool mirrorTo(const std::string& path);
    // Every line is copied to the caller's stream (standard error) too, up
    // to the bound; the lines beyond stay in memory only, and the stream's
    // last line counts them. Null: no copies (a file set before is closed).
    void mirrorTo(FILE* stream);
    // A stream whose writes become log lines (one per line break), for the
    // debug output of the plug-ins' debug modules. Lives for the process.
    FILE* stream();

    // A place of the host that writes a line a page can have written at
    // will (one for each object it adds, each of its handlers that throws):
    // at most kBurst lines an interval, the others counted and their number
    // written before the place's next line. Each such place keeps one.
    class Place {
    public:
        static constexpr unsigned kBurst = 20;
        static constexpr std::chrono::seconds kInterval{10};

        Place() : m_budget(kBurst, kInterval) {}
        // line() makes the text, only when it is written.
        template <class Line>
        void write(Line line) {
            uint64_t left = 0;
            if (!m_budget.take(left)) return;
            if (left) instance().write("(" + std::to_string(left) + " lines like the next were left out)");
            instance().write(line());
        }

    private:
        quorvex::base::LineBudget m_budget;
    };

    static constexpr size_t kMaxLines = 10000;
    static constexpr size_t kMaxLineBytes = 4096;
    static constexpr size_t kMaxMirrorBytes = 16 << 20;

private:
    HostLog() = default;
    void appendLocked(std::string line);
    // A full file's turn to become path.1.
    void rollOverLocked();
    void endMirrorLocked();

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::string m_partial;
    FILE* m_mirror = nullptr;
    // The file's path when the log made it; empty for a stream.
    std::string m_mirrorPath;
    size_t m_mirrorBytes = 0;
    size_t m_mirrorDropped = 0;
    FILE* m_stream = nullptr;
};

}  // namespace npapihost

#endif
