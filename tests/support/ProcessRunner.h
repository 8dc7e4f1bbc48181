#ifndef QUORVEX_TEST_PROCESSRUNNER_H
#define QUORVEX_TEST_PROCESSRUNNER_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvex {
namespace test {

struct CommandResult {
    int exitCode = -1;   // -1 when the program could not be run or was killed
    std::string output;  // everything it wrote to standard output
};

// Runs a program (found on PATH, or else in the sbin folders where Debian
// puts administration programs) with the given bytes on its standard input;
// standard error passes through to the test's log.
CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input = std::string());

// A program's argument array and its sbin fallbacks, made before fork: the
// child of a threaded process must not allocate, since another thread may
// have held the allocator's lock at the fork and never lets it go there.
// Made on the thread that starts it. A program started with start() is
// killed when the test process ends, however it ends, whichever thread
// started it (the kernel's parent-death signal, which follows the thread
// that forked: a thread other than the main one has its programs forked by
// one that lasts as long as the process).
class ChildCommand {
public:
    explicit ChildCommand(std::vector<std::string> argv);
    // Forks, runs setUp in the child (which may only call what is safe
    // after a fork: dup2, close, setpgid ...) and replaces the child with
    // the program; the child's pid, -1 when it could not fork.
    pid_t start(const std::function<void()>& setUp) const;
    // In a child the caller forked: replaces it with the program (found as
    // runCommand finds it), or says why on standard error and ends with
    // status 127. Bound to the test process's life only when the main
    // thread forked it.
    [[noreturn]] void exec() const;

private:
    [[noreturn]] void exec(bool bound) const;

    std::vector<std::string> m_words;
    std::vector<char*> m_args;
    std::vector<std::string> m_sbinPaths;
    pid_t m_parent;
    bool m_onMainThread;
};

// A program running with its standard input and output on pipes that the
// caller writes (in) and reads (out); pid is -1 when it could not start.
struct PipedChild {
    pid_t pid = -1;
    int in = -1;
    int out = -1;

    // Writes line and a newline to its input; says why on standard error
    // when it could not.
    void send(const std::string& line) const;
};

// Starts a program (found as runCommand finds it) with its standard input
// and output on pipes; its standard error goes to /dev/null when quiet. The
// pipes' other ends do not leak into the program, so closing in is its end
// of input.
PipedChild startPiped(const std::vector<std::string>& argv, bool quiet);

// Runs a python3 script with Debian's interpreter, which sees Debian's
// python3-* packages; further arguments reach it as sys.argv[1:].
CommandResult runPython(const std::string& script, const std::string& input = std::string(),
                        const std::vector<std::string>& args = {});

}  // namespace test
}  // namespace quorvex

#endif
