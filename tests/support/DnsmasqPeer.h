#ifndef QUORVEX_TEST_DNSMASQPEER_H
#define QUORVEX_TEST_DNSMASQPEER_H

#include <signal.h>

#include <string>

#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TempDir.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

// dnsmasq on 127.0.0.1:53 of a network namespace of its own, answering the
// names of a hosts text ("address name" lines) and NXDOMAIN for every other
// name. Lookups must be made from inside the namespace (NetNamespace::Enter).
// It runs in the foreground as a peer (PeerProcess), so it ends with the
// test however the test ends.
class DnsmasqPeer {
public:
    bool start(const std::string& hosts, std::string* why = nullptr) {
        if (!m_ns.create(why)) return false;
        const std::string hostsFile = m_folder.write("hosts", hosts);
        // Its log on its standard output: "started" comes once it listens.
        bool started =
            m_dnsmasq.launch({"ip", "netns", "exec", m_ns.name(), "dnsmasq", "--keep-in-foreground",
                              "--log-facility=/dev/stdout", "--port=53", "--listen-address=127.0.0.1",
                              "--bind-interfaces", "--no-resolv", "--no-hosts", "--addn-hosts=" + hostsFile,
                              "--user=root", "--no-negcache", "--local=/#/"});
        for (std::string line; started && !(line = m_dnsmasq.readLine(kHangMs)).empty();)
            if (line.find(" started, version ") != std::string::npos) return true;
        if (why) *why = "dnsmasq did not start";
        return false;
    }
    ~DnsmasqPeer() {
        // It reads no input: SIGTERM is its end.
        if (m_dnsmasq.pid() > 0) kill(m_dnsmasq.pid(), SIGTERM);
    }
    const NetNamespace& ns() const { return m_ns; }

private:
    NetNamespace m_ns;
    TempDir m_folder;
    PeerProcess m_dnsmasq;
};

}  // namespace test
}  // namespace quorvex

#endif
