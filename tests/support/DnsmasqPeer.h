#ifndef QUORVEX_TEST_DNSMASQPEER_H
#define QUORVEX_TEST_DNSMASQPEER_H

#include <signal.h>

#include <fstream>
#include <string>

#include "NetNamespace.h"
#include "TempDir.h"

namespace quorvex {
namespace test {

// dnsmasq on 127.0.0.1:53 of a network namespace of its own, answering the
// names of a hosts text ("address name" lines) and NXDOMAIN for every other
// name. Lookups must be made from inside the namespace (NetNamespace::Enter).
class DnsmasqPeer {
public:
    bool start(const std::string& hosts, std::string* why = nullptr) {
        if (!m_ns.create(why)) return false;
        const std::string hostsFile = m_folder.write("hosts", hosts);
        m_pidFile = m_folder.path() + "/dnsmasq.pid";
        const bool started =
            m_ns.run({"dnsmasq", "--port=53", "--listen-address=127.0.0.1", "--bind-interfaces",
                      "--no-resolv", "--no-hosts", "--addn-hosts=" + hostsFile, "--pid-file=" + m_pidFile,
                      "--user=root", "--no-negcache", "--local=/#/"});
        if (!started && why) *why = "dnsmasq did not start";
        return started;
    }
    ~DnsmasqPeer() {
        std::ifstream in(m_pidFile);
        pid_t pid = 0;
        if (in >> pid && pid > 0) kill(pid, SIGTERM);
    }
    const NetNamespace& ns() const { return m_ns; }

private:
    NetNamespace m_ns;
    TempDir m_folder;
    std::string m_pidFile;
};

}  // namespace test
}  // namespace quorvex

#endif
