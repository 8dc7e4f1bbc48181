#include "NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "ProcessRunner.h"

namespace quorvex {
namespace test {

NetNamespace::~NetNamespace() {
    if (!m_name.empty()) runCommand({"ip", "netns", "del", m_name});
}

std::string NetNamespace::refusal() {
    return geteuid() != 0 ? "needs root: network and mount namespaces are refused to other users" : "";
}

bool NetNamespace::create(std::string* why) {
    static std::atomic<int> counter{0};
    const std::string name = "zvtest" + std::to_string(getpid()) + "n" + std::to_string(counter++);
    if (runCommand({"ip", "netns", "add", name}).exitCode != 0) {
        if (why) {
            const std::string refused = refusal();
            *why = !refused.empty() ? refused : "network namespaces are refused here (ip netns add failed)";
        }
        return false;
    }
    m_name = name;
    if (!ip({"link", "set", "lo", "up"})) {
        if (why) *why = "cannot configure a network namespace";
        return false;
    }
    return true;
}

bool NetNamespace::run(const std::vector<std::string>& argv) const {
    std::vector<std::string> full{"ip", "netns", "exec", m_name};
    full.insert(full.end(), argv.begin(), argv.end());
    return runCommand(full).exitCode == 0;
}

bool NetNamespace::ip(const std::vector<std::string>& args) const {
    std::vector<std::string> full{"ip", "-n", m_name};
    full.insert(full.end(), args.begin(), args.end());
    return runCommand(full).exitCode == 0;
}

bool NetNamespace::dropTcpTo(uint16_t port) const {
    // One table of the test's own ("add" leaves what exists as it is); a
    // second port adds a rule to it.
    return run({"nft", "add", "table", "inet", "zvdrop"}) &&
           run({"nft", "add", "chain", "inet", "zvdrop", "out",
                "{ type filter hook output priority 0 ; }"}) &&
           run({"nft", "add", "rule", "inet", "zvdrop", "out", "tcp", "dport", std::to_string(port), "drop"});
}

bool NetNamespace::link(const std::string& ownIf, const std::string& ownAddr, const NetNamespace& other,
                        const std::string& otherIf, const std::string& otherAddr) const {
    return ip({"link", "add", ownIf, "type", "veth", "peer", "name", otherIf, "netns", other.name()}) &&
           ip({"addr", "add", ownAddr, "dev", ownIf}) && ip({"link", "set", ownIf, "up"}) &&
           other.ip({"addr", "add", otherAddr, "dev", otherIf}) && other.ip({"link", "set", otherIf, "up"});
}

NetNamespace::Enter::Enter(const NetNamespace& ns) {
    m_previous = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    m_ok = m_previous >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) close(target);
}

NetNamespace::Enter::~Enter() {
    if (m_ok) setns(m_previous, CLONE_NEWNET);
    if (m_previous >= 0) close(m_previous);
}

}  // namespace test
}  // namespace quorvex
