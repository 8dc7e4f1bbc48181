#ifndef QOX_COMMANDLINEREADER_H
#define QOX_COMMANDLINEREADER_H

#include <cstddef>
#include <functional>
#include <string>

namespace qox {

// Cuts the framework's command stream into lines in time linear in its
// length: each byte is looked at once, whatever the chunks it comes in. A
// line longer than the limit is dropped as it arrives (its bytes are not
// kept) and reported with its length once it ends.
class CommandLineReader {
public:
    // Longer than any command the framework sends: eight parameters of
    // 4199 characters, each JSON-escaped.
    static constexpr size_t kMaxLine = 1 << 20;

    explicit CommandLineReader(size_t maxLine = kMaxLine) : m_maxLine(maxLine) {}

    // Calls line for each complete line (without its "\n") and tooLong with
    // the length of each dropped one, in stream order.
    void feed(const char* data, size_t size, const std::function<void(const std::string&)>& line,
              const std::function<void(size_t length)>& tooLong);

    // At most the first limit bytes of a line for a log, control characters
    // shown as "?", and its length when it was cut.
    static std::string excerpt(const std::string& line, size_t limit = 120);

private:
    const size_t m_maxLine;
    std::string m_pending;
    // Set while a line too long is being dropped, with its length so far.
    bool m_dropping = false;
    size_t m_dropped = 0;
};

}  // namespace qox

#endif
