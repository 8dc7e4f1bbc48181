#include "QoxSimulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <thread>

#include "QoxLink.h"

namespace qox {

QoxSimulator::~QoxSimulator() {
    stop();
}

bool QoxSimulator::start(const std::string& binary, const std::string& folder,
                         const std::vector<std::string>& settings) {
    stop();
    m_socket = folder + "/qox.sock";
    m_dump = folder + "/dump";
    ::mkdir(m_dump.c_str(), 0700);
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return false;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return false;
    }
    std::vector<std::string> words = {binary, "--socket", m_socket, "--dump", m_dump};
    for (const std::string& setting : settings) {
        words.push_back("--set");
        words.push_back(setting);
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        ::execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    m_stdin = input[1];
    bool ready = false;
    if (m_pid > 0) {
        std::string line;
        pollfd fd = {output[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ready && std::chrono::steady_clock::now() < deadline && ::poll(&fd, 1, 100) >= 0) {
            if (!(fd.revents & (POLLIN | POLLHUP))) continue;
            char byte;
            if (::read(output[0], &byte, 1) != 1) break;
            line += byte;
            ready = line == "ready\n";
        }
    }
    ::close(output[0]);
    if (!ready) {
        stop();
        return false;
    }
    return true;
}

void QoxSimulator::stop() {
    if (m_control) m_control->close();
    m_control.reset();
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string QoxSimulator::control(const std::vector<std::string>& fields) {
    if (!m_control) {
        m_control = QoxLink::connect(m_socket, nullptr);
        if (!m_control || m_control->call({"open", "QoxSimControl", "1.000", "QoxSimControl"}) != "T") {
            m_control.reset();
            return std::string();
        }
    }
    std::vector<std::string> message = {"exec"};
    message.insert(message.end(), fields.begin(), fields.end());
    return m_control->call(message);
}

}  // namespace qox
