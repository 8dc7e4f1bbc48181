#include "ConsoleSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <deque>

#include "DumpFiles.h"
#include "Log.h"
#include "Mutex.h"
#include "Thread.h"
#include "Time.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

constexpr size_t kMaxConsoleLines = 100;

struct ConsoleLine {
    uintptr_t tag;
    std::string text;
    uint64_t time;
    unsigned long thread;
};

struct ConsoleLines {
    base::Mutex mutex{MutexRank_Unranked, "VelmarConsoleLineCounter"};
    std::deque<ConsoleLine> lines;
    int count = 0;
};

ConsoleLines& consoleLines() {
    static ConsoleLines* lines = new ConsoleLines;
    return *lines;
}

}  // namespace

CacheEntryName parseCacheKey(const std::string& word) {
    CacheEntryName key;
    if (word.size() > 2 && word.front() == '"' && word.back() == '"') {
        key.text = word.substr(1, word.size() - 2);
    } else if (word.compare(0, 2, "0x") == 0) {
        key.kind = CacheEntryName::Address;
        key.address = std::strtoull(word.c_str(), nullptr, 16);
    } else if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0]))) {
        key.kind = CacheEntryName::Position;
        key.position = std::strtoll(word.c_str(), nullptr, 10);
    } else {
        key.text = word;
    }
    return key;
}

void parseDumpOption(DiskCache::DumpOptions& options, const std::string& word) {
    const CacheEntryName key = parseCacheKey(word);
    switch (key.kind) {
        case CacheEntryName::Text:
            options.text = key.text;
            break;
        case CacheEntryName::Address:
            options.number = int32_t(key.address);
            break;
        case CacheEntryName::Position:
            options.index = int32_t(key.position);
            break;
    }
}

std::string joinedWords(const std::vector<std::string>& words, size_t from) {
    std::string text;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) text += ' ';
        text += words[i];
    }
    return text;
}

std::string dumpPath(const std::string& path) {
    // A name from the console never picks the directory: only its last
    // component is used.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::string();
    const std::string directory = DumpFiles::directory();
    return directory.empty() ? std::string() : directory + "/" + name;
}

FILE* openWithBackup(const std::string& path) {
    const std::string target = dumpPath(path);
    if (target.empty()) return nullptr;
    // An empty file of that name needs no backup; anything else that is
    // there (a file, a planted link) is moved aside, never written through.
    struct stat info;
    if (lstat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0)
        unlink(target.c_str());
    const int fd = DumpFiles::openNew(target);
    if (fd < 0) {
        base::Log::error(TRACE_UI_ENGINE, "Unable to open %s (%d)", target.c_str(), errno);
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    if (!file) close(fd);
    return file;
}

void addConsoleLine(uintptr_t tag, const std::string& text) {
    ConsoleLines& lines = consoleLines();
    base::ScopedMutex lock(lines.mutex);
    lines.lines.push_back({tag, text, base::Time::monoMS(), base::Thread::CurrentThreadId()});
    while (lines.lines.size() > kMaxConsoleLines) lines.lines.pop_front();
    ++lines.count;
}

void dumpConsoleLines() {
    ConsoleLines& lines = consoleLines();
    base::ScopedMutex lock(lines.mutex);
    const uint64_t now = base::Time::monoMS();
    // Numbered by the running count, so the oldest kept record shows how
    // many came before it.
    int number = lines.count - int(lines.lines.size());
    for (const ConsoleLine& line : lines.lines) {
        base::Log::error(TRACE_UI_ENGINE, "%d: ConsoleLine(%p): %lld: %d (%s)\n", ++number,
                         reinterpret_cast<void*>(line.thread), static_cast<long long>(now - line.time),
                         int(line.tag), line.text.c_str());
    }
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
