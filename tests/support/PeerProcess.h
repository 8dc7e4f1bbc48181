#ifndef QUORVEX_TEST_PEERPROCESS_H
#define QUORVEX_TEST_PEERPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvex {
namespace test {

// A test peer run as a child process with Debian's python3: it prints the
// port it listens on as its first line, then answers one line on standard
// output for each command line it reads on standard input, and ends when its
// standard input closes.
class PeerProcess {
public:
    // script: path of the peer; args: its further arguments.
    PeerProcess(const std::string& script, const std::vector<std::string>& args = {});
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // 0 when the peer did not start.
    int port() const { return m_port; }
    // Sends one command line and returns the answer line without its line
    // break; empty when the peer has gone.
    std::string command(const std::string& line);

private:
    std::string readLine();

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
    std::string m_buffer;
};

}  // namespace test
}  // namespace quorvex

#endif
