#ifndef QUORVEX_TEST_SCOPEDTMPDIR_H
#define QUORVEX_TEST_SCOPEDTMPDIR_H

#include <stdlib.h>

#include <string>

namespace quorvex {
namespace test {

// $TMPDIR set to a folder while this lives (the programs started meanwhile
// make their files there), then as it was.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const std::string& folder) {
        const char* was = getenv("TMPDIR");
        m_had = was != nullptr;
        if (was) m_was = was;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (m_had)
            setenv("TMPDIR", m_was.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScopedTmpdir(const ScopedTmpdir&) = delete;
    ScopedTmpdir& operator=(const ScopedTmpdir&) = delete;

private:
    bool m_had = false;
    std::string m_was;
};

}  // namespace test
}  // namespace quorvex

#endif
