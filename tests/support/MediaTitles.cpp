#include "MediaTitles.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "ProcessRunner.h"
#include "TempDir.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

namespace {
std::string mediaScript(const char* name) {
    return sourcePath(std::string("tests/media/") + name);
}
}  // namespace

const std::string& mediaTitles() {
    static std::unique_ptr<TempDir> folder;
    static const std::string path = [] {
        folder.reset(new TempDir());
        const CommandResult made = runCommand({ZV_PYTHON3, mediaScript("mktitle.py"), folder->path()});
        return made.exitCode == 0 ? folder->path() : std::string();
    }();
    return path;
}

std::string titlePath(const std::string& name) {
    return mediaTitles() + "/" + name + ".mp4";
}

std::vector<uint8_t> readTitle(const std::string& name) {
    std::ifstream in(titlePath(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> walkTitle(const std::string& name, bool publish) {
    std::vector<std::string> argv = {ZV_PYTHON3, mediaScript("mp4walk.py"), titlePath(name)};
    if (publish) argv.push_back("--publish");
    std::istringstream out(runCommand(argv).output);
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

std::string be16(uint32_t value) {
    return {char(value >> 8), char(value)};
}
std::string be32(uint32_t value) {
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}
std::string be64(uint64_t value) {
    return be32(uint32_t(value >> 32)) + be32(uint32_t(value));
}

std::string box(const std::string& type, const std::string& payload) {
    return be32(uint32_t(8 + payload.size())) + type + payload;
}

std::string fullBox(const std::string& type, uint32_t version, uint32_t flags, const std::string& payload) {
    return box(type, be32(version << 24 | (flags & 0xFFFFFF)) + payload);
}

std::string uuidBox(const std::string& userType, const std::string& payload) {
    return box("uuid", userType + payload);
}

}  // namespace test
}  // namespace quorvex
