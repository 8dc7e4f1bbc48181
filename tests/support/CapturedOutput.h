#ifndef QUORVEX_TEST_CAPTUREDOUTPUT_H
#define QUORVEX_TEST_CAPTUREDOUTPUT_H

#include <unistd.h>

#include <cstdio>
#include <string>

namespace quorvex {
namespace test {

// What the process writes to standard output (the device layer's console
// traces, from every thread), or to the descriptor given (STDERR_FILENO for
// the framework's debug log), while this object lives goes to a file of its
// own; text() reads it so far. Header only.
class CapturedOutput {
public:
    explicit CapturedOutput(int fd = STDOUT_FILENO) : m_fd(fd) {
        flush();
        m_file = std::tmpfile();
        m_saved = dup(m_fd);
        if (m_file && m_saved >= 0) dup2(fileno(m_file), m_fd);
    }
    ~CapturedOutput() {
        flush();
        if (m_saved >= 0) {
            dup2(m_saved, m_fd);
            close(m_saved);
        }
        if (m_file) std::fclose(m_file);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string text() {
        flush();
        std::string out;
        if (!m_file) return out;
        char buffer[4096];
        ssize_t got;
        for (off_t at = 0; (got = pread(fileno(m_file), buffer, sizeof buffer, at)) > 0; at += got)
            out.append(buffer, size_t(got));
        return out;
    }
    // How many of the lines written so far hold text.
    size_t linesWith(const std::string& text) {
        const std::string all = this->text();
        size_t count = 0;
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\n', start);
            if (end == std::string::npos) end = all.size();
            if (all.substr(start, end - start).find(text) != std::string::npos) ++count;
            start = end + 1;
        }
        return count;
    }

private:
    void flush() const { std::fflush(m_fd == STDERR_FILENO ? stderr : stdout); }

    const int m_fd;
    FILE* m_file = nullptr;
    int m_saved = -1;
};

}  // namespace test
}  // namespace quorvex

#endif
