#include "TelnetInputParser.h"

#include <cstring>

#include "Log.h"

namespace quorvex {
namespace net {
namespace {

const int levels[] = {base::Log::Trace, base::Log::Debug, base::Log::Info,
                      base::Log::Warn,  base::Log::Error, base::Log::Fatal};

bool startsWith(const std::string& text, size_t offset, const std::string& word) {
    return text.compare(offset, word.size(), word) == 0;
}

// The level whose name (with the separator before or after it) begins the
// text at offset, with the length it took; 0 when none does.
int levelWord(const std::string& text, size_t offset, bool spaceBefore, size_t& length) {
    for (int level : levels) {
        const std::string name = base::Log::logLevelName(level);
        const std::string word = spaceBefore ? " " + name : name + " ";
        if (startsWith(text, offset, word)) {
            length = word.size();
            return level;
        }
    }
    return 0;
}

}  // namespace

bool TelnetInputParser::append(const char* data, size_t size) {
    const void* nul = memchr(data, 0, size);
    if (nul) size = static_cast<size_t>(static_cast<const char*>(nul) - data);
    if (m_input.size() + size > kMaxInput) return false;
    m_input.append(data, size);
    return true;
}

bool TelnetInputParser::next(Item& item) {
    item = Item();
    if (m_raw) {
        if (m_input.empty()) return false;
        const size_t slash = m_input.find('/');
        if (slash == std::string::npos) {
            item.kind = RAW_INPUT;
            item.text.swap(m_input);
            return true;
        }
        item.kind = END_RAW;
        item.text = m_input.substr(0, slash);
        m_input.erase(0, slash + 1);
        m_raw = false;
        return true;
    }
    std::string line;
    do {
        const size_t end = m_input.find_first_of("\r\n");
        if (end == std::string::npos) return false;
        line = m_input.substr(0, end);
        m_input.erase(0, end + 1);
    } while (line.empty());

    static const std::string hello = "ClientHello ";
    size_t length = 0;
    if (startsWith(line, 0, hello)) {
        item.kind = HELLO;
        item.level = levelWord(line, hello.size(), false, length);
        item.text = line.substr(hello.size() + length);
    } else if (startsWith(line, 0, "/level")) {
        item.kind = LEVEL;
        item.level = levelWord(line, 6, true, length);
    } else if (startsWith(line, 0, "/raw")) {
        item.kind = RAW;
        m_raw = true;
    } else if (startsWith(line, 0, "/trace")) {
        item.kind = TRACE;
        item.hasAreas = line.size() > 6 && line[6] == ' ';
        if (item.hasAreas) item.text = line.substr(7);
    } else {
        item.kind = COMMAND;
        item.text.swap(line);
    }
    return true;
}

}  // namespace net
}  // namespace quorvex
