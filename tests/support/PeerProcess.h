#ifndef QUORVEX_TEST_PEERPROCESS_H
#define QUORVEX_TEST_PEERPROCESS_H

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TempDir.h"

namespace quorvex {
namespace test {

// A test peer in its own process: a program that prints the port it listens
// on as its first line of standard output and runs until its standard input
// closes. Peers that take commands read one line per command on standard
// input and answer with one line. The peer is stopped (stdin closed, then
// SIGTERM, then SIGKILL) when the object goes. It runs in a process group of
// its own, which what it starts keeps unless it leaves it: whatever of the
// group is left when the peer ends is killed with it. A peer started from
// the main thread is also killed when the test process ends, however it
// ends (ChildCommand).
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the program (argv[0] found as runCommand finds it) and waits up
    // to the time-out for its port line. False when it could not start or
    // printed no port.
    bool start(const std::vector<std::string>& argv, int timeoutMs = 60000);
    // Starts a program that talks in lines the same way but listens on no
    // port (it prints no port line). False when it could not start.
    bool launch(const std::vector<std::string>& argv);
    // Starts a script of tests/peers with Debian's python3.
    bool startPython(const std::string& scriptPath, const std::vector<std::string>& args = {},
                     int timeoutMs = 60000);
    // Launches a script of tests/peers with Debian's python3 as another
    // local user, nobody (needs root), from a copy that every user may read:
    // the clone may lie in a folder that only its owner enters (root's home).
    bool launchPythonAsNobody(const std::string& scriptPath, const std::vector<std::string>& args = {});
    // The same as the user and group uid (needs root): a second stranger
    // beside nobody.
    bool launchPythonAsUser(uid_t uid, const std::string& scriptPath,
                            const std::vector<std::string>& args = {});

    uint16_t port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // The next line the peer printed after its port line, without the line
    // break; empty at the end of its output or after the time-out.
    std::string readLine(int timeoutMs = 10000);
    // Reads lines until one starts with the given key and a space; returns
    // the rest of that line, empty when none came.
    std::string readValue(const std::string& key, int timeoutMs = 10000);
    // Sends one command line and returns the answer line; empty when the
    // peer has gone or did not answer in time.
    std::string command(const std::string& line, int timeoutMs = 10000);
    void stop();
    // Closes the program's standard input and waits up to the time-out for
    // it to end: its exit status, -N for signal N, or -1000 when it had to
    // be killed.
    int finish(int timeoutMs = 30000);

private:
    // Waits up to the time-out for the peer to end, leaving it to be reaped;
    // true when it ended.
    bool ended(int timeoutMs);
    // Kills what is left of the peer's group and reaps the peer, which has
    // ended: its status as finish gives it.
    int reap();

    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    std::string m_pending;
    std::unique_ptr<TempDir> m_scriptCopy;
};

}  // namespace test
}  // namespace quorvex

#endif
