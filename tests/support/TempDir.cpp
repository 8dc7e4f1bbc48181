#include "TempDir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvex {
namespace test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zvtest.XXXXXX";
    if (!mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    const std::string full = m_path + "/" + name;
    std::ofstream(full, std::ios::binary) << contents;
    return full;
}

std::string TempDir::writePrivate(const std::string& name, const std::string& contents) const {
    const std::string full = write(name, contents);
    chmod(full.c_str(), 0600);
    return full;
}

std::string TempDir::read(const std::string& name) const {
    std::ifstream in(m_path + "/" + name, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::string TempDir::listing() const {
    std::string found;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator entry(m_path, error), end; !error && entry != end;
         entry.increment(error))
        found += " " + entry->path().string();
    return found;
}

}  // namespace test
}  // namespace quorvex
