#include "ProcessRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace quorvex {
namespace test {

namespace {

// Forks for the threads other than the main one: it lasts as long as the
// process (it is never destroyed), so that what it forks gets its
// parent-death signal when the process ends, not when the thread that
// asked for it does.
class LastingForker {
public:
    static LastingForker& instance() {
        static LastingForker* forker = new LastingForker;
        return *forker;
    }

    // fork() on this thread, with body run in the child.
    pid_t fork(const std::function<void()>& body) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_body == nullptr; });
        m_body = &body;
        m_forked = false;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_forked; });
        m_body = nullptr;
        m_changed.notify_all();
        return m_pid;
    }

private:
    LastingForker() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_body != nullptr && !m_forked; });
            m_pid = ::fork();
            if (m_pid == 0) {
                (*m_body)();
                _exit(127);
            }
            m_forked = true;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_body = nullptr;
    bool m_forked = false;
    pid_t m_pid = -1;
};

// A file in memory holding bytes, read from its start; -1 when it cannot be
// made.
int inputFile(const std::string& bytes) {
    const int fd = memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0) return -1;
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

ChildCommand::ChildCommand(std::vector<std::string> argv)
    : m_words(std::move(argv)), m_parent(getpid()), m_onMainThread(gettid() == getpid()) {
    for (std::string& word : m_words) m_args.push_back(&word[0]);
    m_args.push_back(nullptr);
    // Debian installs administration programs (ip, sysctl, nginx) in the
    // sbin folders, which an ordinary user's PATH lacks.
    if (!m_words.empty() && m_words[0].find('/') == std::string::npos)
        for (const char* folder : {"/usr/local/sbin/", "/usr/sbin/", "/sbin/"})
            m_sbinPaths.push_back(folder + m_words[0]);
    if (!m_onMainThread) LastingForker::instance();
}

pid_t ChildCommand::start(const std::function<void()>& setUp) const {
    const std::function<void()> child = [&] {
        setUp();
        exec(true);
    };
    if (!m_onMainThread) return LastingForker::instance().fork(child);
    const pid_t pid = fork();
    if (pid == 0) child();
    return pid;
}

void ChildCommand::exec() const {
    exec(m_onMainThread);
}

void ChildCommand::exec(bool bound) const {
    // A parent that ended before the signal was asked for is not there to
    // send it.
    if (bound && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != m_parent)) _exit(127);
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
    // has read everything cannot deadlock against us; a file in memory, that
    // no end of this process (killed at its test's timeout) leaves behind.
    const int in = inputFile(input);
    if (in < 0) return result;
    const ChildCommand command(argv);
    int out[2];
    if (pipe(out) != 0) {
        close(in);
        return result;
    }
    const pid_t pid = command.start([&] {
        dup2(in, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
    });
    close(in);
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return result;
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
    const pid_t pid = command.start([&] {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (quiet) {
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
        }
    });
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
