#ifndef QUORVEX_VELMAR_TESTS_PROCESSTHREADS_H
#define QUORVEX_VELMAR_TESTS_PROCESSTHREADS_H

#include <dirent.h>

#include <fstream>
#include <string>

namespace quorvex {
namespace test {

// The threads of this process as the kernel lists them: how many, and
// whether one carries a name (its first 15 characters, as the kernel keeps
// them).
inline int threadCount(const std::string& named = std::string()) {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            if (!named.empty()) {
                std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
                std::string text;
                std::getline(comm, text);
                if (text.empty() || named.compare(0, text.size(), text) != 0) continue;
            }
            ++count;
        }
        closedir(tasks);
    }
    return count;
}

// The names of the process's threads, for a failure message.
inline std::string threadNames() {
    std::string names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string text;
            std::getline(comm, text);
            names += (names.empty() ? "" : ", ") + text;
        }
        closedir(tasks);
    }
    return names;
}

}  // namespace test
}  // namespace quorvex

#endif
