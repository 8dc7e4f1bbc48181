#ifndef QUORVEX_TEST_STOPPEDPROCESS_H
#define QUORVEX_TEST_STOPPEDPROCESS_H

// kill(SIGSTOP) returns before the process has stopped: a thread already
// running may still finish a call (and answer a peer). Tests that need a
// host that is really stopped wait here until every thread of it is.
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace quorvex {
namespace test {

// Whether every thread of pid is in the stopped state ('T'), read from
// /proc/<pid>/task/<tid>/stat; false when the process is gone.
inline bool allThreadsStopped(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (!folder) return false;
    bool stopped = true;
    int seen = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the command name, which ends at the last ')'.
        const std::string::size_type end = line.rfind(')');
        if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T') stopped = false;
        ++seen;
    }
    closedir(folder);
    return stopped && seen > 0;
}

inline bool waitUntilStopped(pid_t pid, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!allThreadsStopped(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace test
}  // namespace quorvex

#endif
