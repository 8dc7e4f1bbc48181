#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvex {
namespace test {

PeerProcess::PeerProcess(const std::string& script, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    // A peer that has gone must fail the test, not kill it.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> argv{ZV_PYTHON3, script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(&a[0]);
    cargs.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (m_pid < 0) return;
    m_port = std::atoi(readLine().c_str());
}

PeerProcess::~PeerProcess() {
    if (m_in != -1) close(m_in);
    if (m_out != -1) close(m_out);
    if (m_pid > 0) {
        int status;
        waitpid(m_pid, &status, 0);
    }
}

std::string PeerProcess::command(const std::string& line) {
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(m_in, text.data() + done, text.size() - done);
        if (n <= 0) return std::string();
        done += static_cast<size_t>(n);
    }
    return readLine();
}

std::string PeerProcess::readLine() {
    for (;;) {
        const std::string::size_type end = m_buffer.find('\n');
        if (end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n <= 0) return std::string();
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace test
}  // namespace quorvex
