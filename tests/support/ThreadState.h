#ifndef QUORVEX_TEST_THREADSTATE_H
#define QUORVEX_TEST_THREADSTATE_H

// The scheduler's state of a thread, read from /proc. kill(SIGSTOP) returns
// before the process has stopped, and a thread just started may not yet
// sleep where a test needs it: tests wait here for the state they need.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "WaitFor.h"

namespace quorvex {
namespace test {

// The state letter of thread tid of process pid ('R', 'S', 'T' …), from
// /proc/<pid>/task/<tid>/stat; 0 when the thread is gone.
inline char threadState(pid_t pid, pid_t tid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command name, which ends at the last ')'.
    const std::string::size_type end = line.rfind(')');
    return end == std::string::npos || end + 2 >= line.size() ? 0 : line[end + 2];
}

// Whether every thread of pid is stopped ('T'); false when the process is gone.
inline bool allThreadsStopped(pid_t pid) {
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!folder) return false;
    bool stopped = true;
    int seen = 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        if (threadState(pid, static_cast<pid_t>(std::stol(entry->d_name))) != 'T') stopped = false;
        ++seen;
    }
    closedir(folder);
    return stopped && seen > 0;
}

// The names of the threads of pid (from /proc/<pid>/task/*/comm); empty
// when the process is gone.
inline std::set<std::string> threadNames(pid_t pid) {
    std::set<std::string> names;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(folder.c_str());
    if (!tasks) return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(folder + "/" + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    closedir(tasks);
    return names;
}

// The CPU time (user and system) process pid has used, in seconds, from
// /proc/<pid>/stat; -1 when the process is gone.
inline double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::string::size_type end = line.rfind(')');
    if (end == std::string::npos) return -1;
    // After the name: state, then ten fields before utime and stime.
    std::istringstream fields(line.substr(end + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    double user = 0, system = 0;
    if (!(fields >> user >> system)) return -1;
    return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

inline bool waitUntilStopped(pid_t pid) {
    return waitFor([pid] { return allThreadsStopped(pid); });
}

}  // namespace test
}  // namespace quorvex

#endif
