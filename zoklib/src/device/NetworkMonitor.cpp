#include "NetworkMonitor.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/wireless.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvex {
namespace device {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A datagram socket for the interface queries, closed with the object.
struct QuerySocket {
    QuerySocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~QuerySocket() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

bool fillName(struct ifreq& request, const std::string& ifname) {
    std::memset(&request, 0, sizeof request);
    if (ifname.size() >= IFNAMSIZ) return false;
    std::memcpy(request.ifr_name, ifname.data(), ifname.size());
    return true;
}

std::string ipv4Address(const std::string& ifname) {
    QuerySocket s;
    struct ifreq request;
    if (s.fd < 0 || !fillName(request, ifname)) return std::string();
    request.ifr_addr.sa_family = AF_INET;
    if (::ioctl(s.fd, SIOCGIFADDR, &request) != 0) return std::string();
    char text[INET_ADDRSTRLEN] = {0};
    const auto* address = reinterpret_cast<const sockaddr_in*>(&request.ifr_addr);
    if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return std::string();
    return text;
}

std::string macAddress(const std::string& ifname) {
    QuerySocket s;
    struct ifreq request;
    if (s.fd < 0 || !fillName(request, ifname)) return std::string();
    if (::ioctl(s.fd, SIOCGIFHWADDR, &request) != 0) return std::string();
    const auto* b = reinterpret_cast<const unsigned char*>(request.ifr_hwaddr.sa_data);
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    return text;
}

double frequencyValue(const struct iw_freq& f) {
    return static_cast<double>(f.m) * std::pow(10.0, f.e);
}

FileSystem::NetworkMonitor::WirelessAnswers askWireless(const std::string& ifname) {
    FileSystem::NetworkMonitor::WirelessAnswers answers;
    QuerySocket s;
    if (s.fd < 0 || ifname.size() >= IFNAMSIZ) return answers;
    struct iwreq request;
    char essid[IW_ESSID_MAX_SIZE + 1] = {0};
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, ifname.data(), ifname.size());
    request.u.essid.pointer = essid;
    request.u.essid.length = IW_ESSID_MAX_SIZE;
    if (::ioctl(s.fd, SIOCGIWESSID, &request) == 0) {
        answers.nameOk = true;
        answers.ssid.assign(essid, ::strnlen(essid, IW_ESSID_MAX_SIZE));
    }
    struct iw_range range;
    std::memset(&range, 0, sizeof range);
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, ifname.data(), ifname.size());
    request.u.data.pointer = &range;
    request.u.data.length = sizeof range;
    if (::ioctl(s.fd, SIOCGIWRANGE, &request) != 0) return answers;
    answers.rangeOk = true;
    for (int i = 0; i < range.num_frequency && i < IW_MAX_FREQUENCIES; ++i)
        answers.channels.emplace_back(range.freq[i].i, frequencyValue(range.freq[i]));
    std::memset(&request, 0, sizeof request);
    std::memcpy(request.ifr_name, ifname.data(), ifname.size());
    if (::ioctl(s.fd, SIOCGIWFREQ, &request) != 0) return answers;
    answers.frequencyOk = true;
    answers.frequency = frequencyValue(request.u.freq);
    return answers;
}

bool isCountedIpv6(const std::string& entry) {
    const std::string address = entry.substr(0, entry.find('/'));
    struct in6_addr bytes;
    if (address.empty() || ::inet_pton(AF_INET6, address.c_str(), &bytes) != 1) return false;
    return !IN6_IS_ADDR_LOOPBACK(&bytes) && !IN6_IS_ADDR_LINKLOCAL(&bytes);
}

bool isCountedIpv4(const std::string& address) {
    const std::string first = address.substr(0, address.find('.'));
    return !address.empty() && first != "127" && first != "169";
}

}  // namespace

FileSystem::NetworkMonitor::NetworkMonitor(FileSystem& owner)
    : base::Thread(&THREAD_REFERENCE_DPI_NETWORKMONITOR, std::string()), m_owner(owner) {}

FileSystem::NetworkMonitor::~NetworkMonitor() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    Wait(base::Time());
}

void FileSystem::NetworkMonitor::Run() {
    bool first = true;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        lock.unlock();
        const std::vector<NetworkInterface> now = m_owner.getNetworkInterfaces();
        if (first) m_lastInterfaces = now;
        first = false;
        m_owner.setIpConnectivityMode(connectivityMode(now));
        const std::vector<std::string> dns = m_owner.getDnsServers();
        if (changed(m_lastInterfaces, now, m_lastDnsServers, dns)) {
            m_lastInterfaces = now;
            m_lastDnsServers = dns;
            m_owner.raise(&EventDispatcher::networkInterfacesChanged);
        }
        lock.lock();
        if (m_stop) break;
        m_wake.wait_for(lock, std::chrono::milliseconds(m_owner.m_setup.paths.networkPollMs),
                        [this] { return m_stop; });
    }
}

std::vector<ISystem::NetworkInterface> FileSystem::NetworkMonitor::interfaces(const Paths& paths) {
    std::vector<NetworkInterface> list;
    DIR* dir = ::opendir(paths.sysClassNet.c_str());
    if (!dir) return list;
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);

    const std::string ifInet6 = readText(paths.procIfInet6);
    const std::string routes = readText(paths.procRoute);
    for (const std::string& name : names) {
        NetworkInterface record;
        record.ifname = name;
        record.ipAddress = ipv4Address(name);
        record.ipv6Addresses = ipv6Addresses(ifInet6, name);
        record.macAddress = macAddress(name);
        std::istringstream carrier(readText(paths.sysClassNet + "/" + name + "/carrier"));
        std::string word;
        carrier >> word;
        record.linkConnected = word == "1" ? 1 : 2;
        record.internetConnected = 0;
        const WirelessAnswers wireless = askWireless(name);
        record.ssid = wireless.nameOk ? wireless.ssid : std::string();
        record.wirelessChannel = wirelessChannel(wireless);
        record.physicalLayerType = record.ssid.empty() ? 5 : 4;
        record.physicalLayerSubtype = 0;
        record.isDefault = carriesDefaultRoute(routes, name);
        list.push_back(std::move(record));
    }
    return list;
}

int32_t FileSystem::NetworkMonitor::wirelessChannel(const WirelessAnswers& answers) {
    if (!answers.rangeOk || !answers.frequencyOk) return -1;
    if (answers.frequency < 1000) return -1;
    for (const auto& entry : answers.channels)
        if (entry.second == answers.frequency) return entry.first;
    return -2;
}

std::vector<std::string> FileSystem::NetworkMonitor::ipv6Addresses(const std::string& ifInet6,
                                                                   const std::string& ifname) {
    std::vector<std::string> list;
    std::istringstream lines(ifInet6);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hex, index, prefix, scope, flags, device;
        if (!(fields >> hex >> index >> prefix >> scope >> flags >> device) || device != ifname) continue;
        struct in6_addr address;
        bool ok = hex.size() == 32;
        for (size_t i = 0; ok && i < 16; ++i) {
            unsigned int byte;
            ok = std::sscanf(hex.c_str() + 2 * i, "%2x", &byte) == 1;
            address.s6_addr[i] = static_cast<unsigned char>(byte);
        }
        char text[INET6_ADDRSTRLEN];
        if (!ok || !::inet_ntop(AF_INET6, &address, text, sizeof text)) {
            list.emplace_back();
            continue;
        }
        list.push_back(std::string(text) + "/" + std::to_string(std::strtol(prefix.c_str(), nullptr, 16)));
    }
    return list;
}

bool FileSystem::NetworkMonitor::carriesDefaultRoute(const std::string& routes, const std::string& ifname) {
    std::istringstream lines(routes);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refCount, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask))
            continue;
        if (name != ifname) continue;
        // The default route: destination and mask 0 on a route that is up,
        // with or without a gateway.
        char* end = nullptr;
        const unsigned long flagBits = std::strtoul(flags.c_str(), &end, 16);
        if (*end != '\0') continue;
        if (std::strtoul(destination.c_str(), nullptr, 16) == 0 &&
            std::strtoul(mask.c_str(), nullptr, 16) == 0 && (flagBits & RTF_UP))
            return true;
    }
    return false;
}

int32_t FileSystem::NetworkMonitor::connectivityMode(const std::vector<NetworkInterface>& list) {
    bool v4 = false;
    bool v6 = false;
    for (const NetworkInterface& record : list) {
        if (isCountedIpv4(record.ipAddress)) v4 = true;
        for (const std::string& entry : record.ipv6Addresses)
            if (isCountedIpv6(entry)) v6 = true;
    }
    if (v4 && !v6) return 0;
    if (v6 && !v4) return 1;
    return 2;
}

bool FileSystem::NetworkMonitor::changed(const std::vector<NetworkInterface>& before,
                                         const std::vector<NetworkInterface>& now,
                                         const std::vector<std::string>& dnsBefore,
                                         const std::vector<std::string>& dnsNow) {
    if (dnsBefore.size() != dnsNow.size()) return true;
    for (const std::string& server : dnsNow)
        if (std::find(dnsBefore.begin(), dnsBefore.end(), server) == dnsBefore.end()) return true;
    if (before.size() != now.size()) return true;
    for (size_t i = 0; i < now.size(); ++i) {
        const NetworkInterface& a = before[i];
        const NetworkInterface& b = now[i];
        if (a.ifname != b.ifname || a.ipAddress != b.ipAddress || a.ipv6Addresses != b.ipv6Addresses ||
            a.ssid != b.ssid || a.wirelessChannel != b.wirelessChannel || a.macAddress != b.macAddress ||
            a.isDefault != b.isDefault || a.linkConnected != b.linkConnected ||
            a.internetConnected != b.internetConnected)
            return true;
    }
    return false;
}

std::vector<std::string> FileSystem::NetworkMonitor::dnsServers(const std::string& resolvConf) {
    std::vector<std::string> servers;
    std::istringstream words(readText(resolvConf));
    std::string word;
    while (words >> word)
        if (word == "nameserver" && words >> word) servers.push_back(word);
    return servers;
}

}  // namespace device
}  // namespace quorvex
