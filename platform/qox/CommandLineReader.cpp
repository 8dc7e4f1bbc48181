#include "CommandLineReader.h"

#include <cstring>

namespace qox {

void CommandLineReader::feed(const char* data, size_t size,
                             const std::function<void(const std::string&)>& line,
                             const std::function<void(size_t)>& tooLong) {
    const char* const end = data + size;
    while (data < end) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        const size_t length = size_t((newline ? newline : end) - data);
        if (!m_dropping && m_pending.size() + length > m_maxLine) {
            m_dropping = true;
            m_dropped = m_pending.size();
            m_pending.clear();
            m_pending.shrink_to_fit();
        }
        if (m_dropping)
            m_dropped += length;
        else
            m_pending.append(data, length);
        if (!newline) return;
        if (m_dropping) {
            m_dropping = false;
            tooLong(m_dropped);
        } else {
            line(m_pending);
            m_pending.clear();
        }
        data = newline + 1;
    }
}

std::string CommandLineReader::excerpt(const std::string& line, size_t limit) {
    std::string text = line.substr(0, limit);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (line.size() > limit) text += "... (" + std::to_string(line.size()) + " bytes)";
    return text;
}

}  // namespace qox
