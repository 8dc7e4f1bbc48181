#include "PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ProcessRunner.h"

namespace quorvex {
namespace test {

namespace {

int64_t monoMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PeerProcess::~PeerProcess() {
    stop();
}

bool PeerProcess::launch(const std::vector<std::string>& argv) {
    stop();
    // A peer that has gone must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    const ChildCommand command(argv);
    int in[2], out[2];
    // Close-on-exec: a peer started later must not hold this one's input
    // open, or this one never sees its end.
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        // The group of its own (the parent asks for it too, so that neither
        // order of the two can find it missing).
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        // A pipe end that already was 0 or 1 keeps its flag through dup2.
        fcntl(0, F_SETFD, 0);
        fcntl(1, F_SETFD, 0);
        for (int fd : {in[0], in[1], out[0], out[1]})
            if (fd > 1) close(fd);
        command.exec();
    }
    close(in[0]);
    close(out[1]);
    if (m_pid < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    setpgid(m_pid, m_pid);
    m_stdin = in[1];
    m_stdout = out[0];
    return true;
}

bool PeerProcess::start(const std::vector<std::string>& argv, int timeoutMs) {
    if (!launch(argv)) return false;
    const std::string line = readLine(timeoutMs);
    char* end = nullptr;
    const unsigned long port = std::strtoul(line.c_str(), &end, 10);
    if (line.empty() || *end != '\0' || port == 0 || port > 65535) {
        // A peer still running but silent is stuck: SIGABRT makes a python
        // peer (run with faulthandler) print where, before it goes.
        if (line.empty() && m_stdout >= 0 && !ended(0)) {
            std::string command;
            for (const std::string& word : argv) command += " " + word;
            dprintf(2, "peer%s gave no port in %d ms: aborting it\n", command.c_str(), timeoutMs);
            kill(m_pid, SIGABRT);
            ended(2000);
        }
        stop();
        return false;
    }
    m_port = static_cast<uint16_t>(port);
    return true;
}

bool PeerProcess::startPython(const std::string& scriptPath, const std::vector<std::string>& args,
                              int timeoutMs) {
    std::vector<std::string> argv{ZV_PYTHON3, "-X", "faulthandler", scriptPath};
    argv.insert(argv.end(), args.begin(), args.end());
    return start(argv, timeoutMs);
}

bool PeerProcess::launchPythonAsNobody(const std::string& scriptPath, const std::vector<std::string>& args) {
    return launchPythonAsUser(65534, scriptPath, args);
}

bool PeerProcess::launchPythonAsUser(uid_t uid, const std::string& scriptPath,
                                     const std::vector<std::string>& args) {
    std::ifstream in(scriptPath, std::ios::binary);
    std::ostringstream script;
    script << in.rdbuf();
    if (!in) return false;
    m_scriptCopy = std::make_unique<TempDir>();
    const std::string copy = m_scriptCopy->write(std::filesystem::path(scriptPath).filename(), script.str());
    if (chmod(m_scriptCopy->path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0644) != 0) return false;
    const std::string id = std::to_string(uid);
    std::vector<std::string> argv{
        "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", ZV_PYTHON3, "-X", "faulthandler",
        copy};
    argv.insert(argv.end(), args.begin(), args.end());
    return launch(argv);
}

std::string PeerProcess::readLine(int timeoutMs) {
    const int64_t end = monoMs() + timeoutMs;
    for (;;) {
        const size_t nl = m_pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            return line;
        }
        const int64_t left = end - monoMs();
        if (m_stdout < 0 || left <= 0) return std::string();
        pollfd pfd{m_stdout, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(m_stdout, chunk, sizeof chunk);
        if (n <= 0) {
            close(m_stdout);
            m_stdout = -1;
            continue;
        }
        m_pending.append(chunk, static_cast<size_t>(n));
    }
}

std::string PeerProcess::readValue(const std::string& key, int timeoutMs) {
    const int64_t end = monoMs() + timeoutMs;
    for (;;) {
        const int64_t left = end - monoMs();
        if (left <= 0) return std::string();
        const std::string line = readLine(static_cast<int>(left));
        if (line.empty() && m_stdout < 0) return std::string();
        if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    }
}

std::string PeerProcess::command(const std::string& line, int timeoutMs) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = m_stdin < 0 ? -1 : write(m_stdin, text.data() + done, text.size() - done);
        if (n <= 0) return std::string();
        done += static_cast<size_t>(n);
    }
    return readLine(timeoutMs);
}

bool PeerProcess::ended(int timeoutMs) {
    const int64_t end = monoMs() + timeoutMs;
    for (;;) {
        // Not reaped yet: while the peer is a zombie its pid, and so its
        // group's id, cannot go to another process.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid == m_pid)
            return true;
        if (monoMs() >= end) return false;
        usleep(5000);
    }
}

int PeerProcess::reap() {
    kill(-m_pid, SIGKILL);
    int status = 0;
    // A peer stuck past SIGKILL (in an uninterruptible wait) is not waited for.
    const pid_t reaped = waitpid(m_pid, &status, WNOHANG);
    m_pid = -1;
    if (reaped <= 0) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

void PeerProcess::stop() {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    if (m_pid > 0) {
        // Closed stdin asks the peer to clean up; SIGTERM and SIGKILL follow
        // for one that does not.
        if (!ended(5000)) {
            kill(m_pid, SIGTERM);
            if (!ended(5000)) {
                kill(m_pid, SIGKILL);
                ended(5000);
            }
        }
        reap();
    }
    if (m_stdout >= 0) close(m_stdout);
    m_stdout = -1;
    m_port = 0;
    m_pending.clear();
}

int PeerProcess::finish(int timeoutMs) {
    if (m_stdin >= 0) close(m_stdin);
    m_stdin = -1;
    int result = -1000;
    if (m_pid > 0 && ended(timeoutMs)) result = reap();
    stop();
    return result;
}

}  // namespace test
}  // namespace quorvex
