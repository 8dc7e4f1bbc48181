#ifndef QUORVEX_TEST_NODESCRIPTORSLEFT_H
#define QUORVEX_TEST_NODESCRIPTORSLEFT_H

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace quorvex {
namespace test {

// Leaves the process no descriptor until release (or until it goes): the
// descriptor limit is lowered to 64 above the lowest free one and every
// descriptor up to it is held. Descriptors a test needs meanwhile are had
// before. The sanitizers' runtime needs descriptors the first time it checks
// an object's type: code that runs meanwhile must have run once before.
class NoDescriptorsLeft {
public:
    NoDescriptorsLeft() {
        if (getrlimit(RLIMIT_NOFILE, &m_saved) != 0) return;
        const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest < 0) return;
        close(lowest);
        rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowest + 64);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return;
        m_ok = true;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) m_held.push_back(fd);
    }
    ~NoDescriptorsLeft() { release(); }
    NoDescriptorsLeft(const NoDescriptorsLeft&) = delete;
    NoDescriptorsLeft& operator=(const NoDescriptorsLeft&) = delete;

    // False when the limit could not be lowered.
    bool ok() const { return m_ok; }
    void release() {
        for (const int fd : m_held) close(fd);
        m_held.clear();
        if (m_ok) setrlimit(RLIMIT_NOFILE, &m_saved);
        m_ok = false;
    }

private:
    rlimit m_saved{};
    std::vector<int> m_held;
    bool m_ok = false;
};

}  // namespace test
}  // namespace quorvex

#endif
