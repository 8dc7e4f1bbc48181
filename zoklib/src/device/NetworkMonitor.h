#ifndef QUORVEX_DEVICE_NETWORKMONITOR_H
#define QUORVEX_DEVICE_NETWORKMONITOR_H

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ConditionVariableAny.h"
#include "FileSystem.h"
#include "Thread.h"

namespace quorvex {
namespace device {

// Watches the device's network for the system services: every cycle
// (2 s on the TV) it lists the interfaces and the DNS servers, classifies
// the IP connectivity and tells the event dispatcher once when something
// changed. The reading of the interfaces and the resolver file lives here
// too, for the services' own getters.
class FileSystem::NetworkMonitor : public base::Thread {
public:
    explicit NetworkMonitor(FileSystem& owner);
    // Stops the loop and waits for its end.
    ~NetworkMonitor() override;

    void Run() override;

    // What the wireless extension answered for one interface.
    struct WirelessAnswers {
        bool nameOk = false;
        std::string ssid;
        bool rangeOk = false;
        // The range's frequency table: channel and frequency in Hz.
        std::vector<std::pair<int32_t, double>> channels;
        bool frequencyOk = false;
        double frequency = 0;
    };

    // One record per entry of the interface folder, in its order.
    static std::vector<NetworkInterface> interfaces(const Paths& paths);
    // The "nameserver" addresses of a resolver file, in file order.
    static std::vector<std::string> dnsServers(const std::string& resolvConf);
    // The channel of the answers: -1 unknown, -2 not in the table.
    static int32_t wirelessChannel(const WirelessAnswers& answers);
    // "address/prefix" texts of one interface from the if_inet6 file's text.
    static std::vector<std::string> ipv6Addresses(const std::string& ifInet6, const std::string& ifname);
    // Whether the route file's text gives the interface the default route.
    static bool carriesDefaultRoute(const std::string& routes, const std::string& ifname);
    // 0 IPv4 only, 1 IPv6 only, 2 both or neither; loopback and
    // link-local addresses do not count.
    static int32_t connectivityMode(const std::vector<NetworkInterface>& list);
    // Whether two snapshots differ in what the monitor reports: any record
    // field it compares, the number of interfaces, or a DNS server that
    // came or went (their order alone does not count).
    static bool changed(const std::vector<NetworkInterface>& before, const std::vector<NetworkInterface>& now,
                        const std::vector<std::string>& dnsBefore, const std::vector<std::string>& dnsNow);

private:
    FileSystem& m_owner;
    std::mutex m_mutex;
    base::ConditionVariableAny m_wake;
    bool m_stop = false;
    std::vector<NetworkInterface> m_lastInterfaces;
    std::vector<std::string> m_lastDnsServers;
};

}  // namespace device
}  // namespace quorvex

#endif
