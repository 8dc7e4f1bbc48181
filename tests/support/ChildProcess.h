#ifndef QUORVEX_TEST_CHILDPROCESS_H
#define QUORVEX_TEST_CHILDPROCESS_H

// Runs a test body in a forked child, for what ends a process (fatal
// signals, _exit paths) or changes process-wide state.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace quorvex {
namespace test {

struct ChildResult {
    // The exit status, -signal when a signal ended the child, -1 when none ran.
    int status = -1;
    std::string err;  // everything it wrote to standard error
};

// body runs in the child with standard error going to the result; a body
// that returns ends the child with status 99. The result is read to the end
// of the child's standard error: what the child starts keeps it open only
// as its own standard error, never through another descriptor.
inline ChildResult inChild(const std::function<void()>& body) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDERR_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        body();
        _exit(99);
    }
    close(pipeEnds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) result.err.append(buffer, size_t(got));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return result;
}

}  // namespace test
}  // namespace quorvex

#endif
