#ifndef QUORVEX_TEST_RUNTIMEFOLDER_H
#define QUORVEX_TEST_RUNTIMEFOLDER_H

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quorvex {
namespace test {

// Points a runtime started in this process at a folder of its own: data,
// written data and cache under root, a provisioning file readable by its
// owner only, a control server that answers nothing, no telnet console and
// the in-process hub.
inline void useRuntimeFolder(const std::string& root, const std::string& provisioning) {
    std::filesystem::create_directories(root + "/data/system");
    const std::string file = root + "/data/system/provisioning";
    std::ofstream(file) << provisioning;
    chmod(file.c_str(), 0600);
    setenv("ZV_DATA_DIR", (root + "/data").c_str(), 1);
    setenv("ZV_WRITE_DATA_PATH", (root + "/var").c_str(), 1);
    setenv("ZV_CACHE_PATH", (root + "/cache").c_str(), 1);
    setenv("ZV_ZELP_URL", "https://127.0.0.1:9/zelp", 1);
    setenv("ZV_DISABLE_TELNET", "1", 1);
    setenv("ZV_ZEQD_PORT", "0", 1);
}

}  // namespace test
}  // namespace quorvex

#endif
