#ifndef QUORVEX_TEST_BLOCKEDFILE_H
#define QUORVEX_TEST_BLOCKEDFILE_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quorvex {
namespace test {

// Makes every replacement of one file fail while the object lives, as a
// device that refuses its writes: a folder that is not empty stands where
// the file belongs, so no temporary can be renamed onto it (and the file
// cannot be read either). The old file is set aside and comes back at the
// end. Header only.
class BlockedFile {
public:
    explicit BlockedFile(std::string path) : m_path(std::move(path)) {
        m_setAside = std::rename(m_path.c_str(), aside().c_str()) == 0;
        m_blocked = mkdir(m_path.c_str(), 0700) == 0 && mkdir(inner().c_str(), 0700) == 0;
    }
    ~BlockedFile() {
        rmdir(inner().c_str());
        rmdir(m_path.c_str());
        if (m_setAside) std::rename(aside().c_str(), m_path.c_str());
    }
    BlockedFile(const BlockedFile&) = delete;
    BlockedFile& operator=(const BlockedFile&) = delete;

    // False when the folder could not be put in place.
    bool blocked() const { return m_blocked; }

private:
    std::string aside() const { return m_path + ".aside"; }
    std::string inner() const { return m_path + "/x"; }

    const std::string m_path;
    bool m_setAside = false;
    bool m_blocked = false;
};

}  // namespace test
}  // namespace quorvex

#endif
