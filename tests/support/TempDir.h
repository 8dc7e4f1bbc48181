#ifndef QUORVEX_TEST_TEMPDIR_H
#define QUORVEX_TEST_TEMPDIR_H

#include <string>

namespace quorvex {
namespace test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes a file in the folder and returns its full path.
    std::string write(const std::string& name, const std::string& contents) const;
    // The same, readable and writable by the owner only (mode 0600): files
    // that hold secrets, such as the device's provisioning file and keys.
    std::string writePrivate(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;
    // Every path below the folder, each after a space; empty for an empty
    // folder (what a test that must leave nothing finds there).
    std::string listing() const;

private:
    std::string m_path;
};

}  // namespace test
}  // namespace quorvex

#endif
