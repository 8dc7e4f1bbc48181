#include "ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TempDir.h"

namespace quorvex {
namespace test {

ChildCommand::ChildCommand(std::vector<std::string> argv)
    : m_words(std::move(argv)), m_parent(getpid()), m_boundToParent(gettid() == getpid()) {
    for (std::string& word : m_words) m_args.push_back(&word[0]);
    m_args.push_back(nullptr);
    // Debian installs administration programs (ip, sysctl, nginx) in the
    // sbin folders, which an ordinary user's PATH lacks.
    if (!m_words.empty() && m_words[0].find('/') == std::string::npos)
        for (const char* folder : {"/usr/local/sbin/", "/usr/sbin/", "/sbin/"})
            m_sbinPaths.push_back(folder + m_words[0]);
}

void ChildCommand::exec() const {
    // A parent that ended before the signal was asked for is not there to
    // send it.
    if (m_boundToParent && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != m_parent)) _exit(127);
    const char* program = m_args[0] ? m_args[0] : "";
    execvp(program, m_args.data());
    if (errno == ENOENT)
        for (const std::string& path : m_sbinPaths) execv(path.c_str(), m_args.data());
    dprintf(2, "cannot run %s: %s\n", program, strerror(errno));
    _exit(127);
}

CommandResult runCommand(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult result;
    // The input goes through a file so that a program that writes before it
    // has read everything cannot deadlock against us.
    TempDir dir;
    const std::string inputPath = dir.write("stdin", input);

    const ChildCommand command(argv);
    int out[2];
    if (pipe(out) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return result;
    }
    if (pid == 0) {
        const int in = open(inputPath.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        command.exec();
    }
    close(out[1]);
    char chunk[65536];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0) result.output.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void PipedChild::send(const std::string& line) const {
    const std::string text = line + "\n";
    if (write(in, text.data(), text.size()) < 0) std::perror("write");
}

PipedChild startPiped(const std::vector<std::string>& argv, bool quiet) {
    PipedChild child;
    const ChildCommand command(argv);
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return child;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return child;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (quiet) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
        }
        command.exec();
    }
    close(toChild[0]);
    close(fromChild[1]);
    if (pid < 0) {
        close(toChild[1]);
        close(fromChild[0]);
        return child;
    }
    child.pid = pid;
    child.in = toChild[1];
    child.out = fromChild[0];
    return child;
}

CommandResult runPython(const std::string& script, const std::string& input,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv{ZV_PYTHON3, "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, input);
}

}  // namespace test
}  // namespace quorvex
