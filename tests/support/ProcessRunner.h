#ifndef QUORVEX_TEST_PROCESSRUNNER_H
#define QUORVEX_TEST_PROCESSRUNNER_H

#include <sys/types.h>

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
// Made on the thread that forks. A program started from the main thread is
// killed when the test process ends, however it ends (the kernel's
// parent-death signal, which follows the thread that forked: a program
// started from another thread only sees its input's end).
class ChildCommand {
public:
    explicit ChildCommand(std::vector<std::string> argv);
    // In the forked child: replaces it with the program (found as runCommand
    // finds it), or says why on standard error and ends with status 127.
    [[noreturn]] void exec() const;

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_args;
    std::vector<std::string> m_sbinPaths;
    pid_t m_parent;
    bool m_boundToParent;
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
