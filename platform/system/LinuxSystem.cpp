#include "LinuxSystem.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "AtomicFile.h"
#include "Log.h"
#include "OxtaCryptoFactory.h"
#include "SealedMap.h"
#include "ZVError.h"

namespace quorvex {
namespace platform {

namespace {

// The NP ticket of the provisioning file.
class ProvisionedNPTicket : public device::NPTicket {
public:
    ProvisionedNPTicket(const std::vector<unsigned char>& ticket, const std::string& privateKeyPem)
        : m_ticket(ticket), m_privateKeyPem(privateKeyPem) {}

    bool isValid() const override { return !m_privateKeyPem.empty(); }
    bool isExpired() const override { return false; }
    std::vector<unsigned char> getTicket() const override { return m_ticket; }
    std::string getPrivateKey() const override { return m_privateKeyPem; }
    int32_t getRenewalData() const override { return 0; }
    void save(config::SecureStore&, const std::string&) override {}
    void load(config::SecureStore&, const std::string&) override {}

private:
    const std::vector<unsigned char> m_ticket;
    const std::string m_privateKeyPem;
};

void makeFolders(const std::string& path) {
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0700);
    mkdir(path.c_str(), 0700);
}

int prefixLength(const sockaddr_in6* mask) {
    int bits = 0;
    if (mask)
        for (unsigned char byte : mask->sin6_addr.s6_addr) bits += __builtin_popcount(byte);
    return bits;
}

// Interfaces that carry a default route in the calling thread's network
// namespace.
std::set<std::string> defaultRouteInterfaces() {
    std::set<std::string> found;
    std::ifstream routes("/proc/thread-self/net/route");
    std::string line;
    std::getline(routes, line);  // the column titles
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refcnt, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        const unsigned long flagBits = std::strtoul(flags.c_str(), nullptr, 16);
        if (std::strtoul(destination.c_str(), nullptr, 16) == 0 &&
            std::strtoul(mask.c_str(), nullptr, 16) == 0 && (flagBits & RTF_UP))
            found.insert(name);
    }
    return found;
}

}  // namespace

LinuxSystem::LinuxSystem(const std::string& dataDir, const std::string& provisioningFile,
                         const std::string& resolverFile, const Capability& capability)
    : m_dataDir(dataDir), m_resolverFile(resolverFile) {
    m_provisioning.capability = capability;
    if (!provisioningFile.empty() && !m_provisioning.load(provisioningFile, m_provisioningError))
        base::Log::error(TRACE_DPI, "provisioning refused: %s", m_provisioningError.c_str());
    if (access(commandsPath().c_str(), F_OK) == 0 && !m_commands.load(commandsPath(), m_commandsError))
        base::Log::error(TRACE_SYSTEM, "command table refused: %s", m_commandsError.c_str());
    loadKey();
}

void LinuxSystem::loadKey() {
    makeFolders(m_dataDir);
    // A crash between writing a copy and renaming it into place leaves its
    // temporary; a crash loop would otherwise fill the data partition.
    base::AtomicFile::removeTemporaries(m_dataDir);
    const std::string path = keyPath();
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
        std::string bytes;
        if (isPrivateFile(path, m_keyError)) {
            if (readWholeFile(path, bytes) && bytes.size() == SealedMap::KeySize)
                m_key.assign(bytes.begin(), bytes.end());
            else
                m_keyError = path + ": not a key of " + std::to_string(SealedMap::KeySize) + " bytes";
        }
    } else {
        std::vector<unsigned char> key(SealedMap::KeySize);
        if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
            m_keyError = "no random source for a key";
        } else if (const int error =
                       base::AtomicFile::write(path, std::string(key.begin(), key.end()), 0600)) {
            m_keyError = path + ": " + std::strerror(error);
        } else {
            m_key = key;
        }
    }
    if (!m_keyError.empty()) base::Log::error(TRACE_DPI, "secure storage unusable: %s", m_keyError.c_str());
}

void LinuxSystem::publishCredentials() const {
    base::ScopedMutex lock(oxta::OxtaCryptoFactory::mutex());
    oxta::OxtaCryptoFactory::kpe_ = m_provisioning.kpe;
    oxta::OxtaCryptoFactory::kph_ = m_provisioning.kph;
    oxta::OxtaCryptoFactory::x509Certificate_ = m_provisioning.x509CertificatePem;
    oxta::OxtaCryptoFactory::x509PrivateKey_ = m_provisioning.x509PrivateKeyPem;
}

ZVErr LinuxSystem::storeEncrypted(const StoreMap& map) {
    std::string sealed;
    if (m_key.empty() || !SealedMap::seal(map, m_key, sealed)) return ZVErr_IOError;
    const int error = base::AtomicFile::write(sealedMapPath(), sealed, 0600);
    if (!error) return ZVErr();
    // The system's own reason: a full folder is not a lack of memory.
    ZVErr failure(ZVErr_IOError);
    failure.pushError(std::make_shared<SysError>(error));
    return failure;
}

bool LinuxSystem::isOutOfSpace(const ZVErr& result) {
    const auto failure = std::dynamic_pointer_cast<SysError>(result.find(ZVErr_SysError));
    return failure && (failure->errorNumber() == ENOSPC || failure->errorNumber() == EDQUOT);
}

void LinuxSystem::flush() {
    if (const int error = base::AtomicFile::syncFolder(m_dataDir))
        base::Log::error(TRACE_DPI, "secure storage not synced: %s", std::strerror(error));
}

device::ISystem::StoreMap LinuxSystem::loadEncrypted() {
    StoreMap map;
    std::string sealed;
    if (m_key.empty() || !readWholeFile(sealedMapPath(), sealed)) return map;
    if (!SealedMap::unseal(sealed, m_key, map))
        base::Log::error(TRACE_DPI, "sealed secure store unreadable: %s", sealedMapPath().c_str());
    return map;
}

std::shared_ptr<device::NPTicket> LinuxSystem::getNPTicket() {
    if (m_provisioning.npTicket.empty()) return nullptr;
    return std::make_shared<ProvisionedNPTicket>(m_provisioning.npTicket,
                                                 m_provisioning.npTicketPrivateKeyPem);
}

bool LinuxSystem::getDeviceModel(std::string& model) {
    if (m_commands.answer("getDeviceModel", model)) return true;
    if (m_provisioning.model.empty()) return false;
    model = m_provisioning.model;
    return true;
}

std::string LinuxSystem::getLanguage() {
    std::string language;
    return m_commands.answer("getLanguage", language) ? language : m_provisioning.language;
}

std::string LinuxSystem::getFriendlyName() {
    std::string name;
    return m_commands.answer("getFriendlyName", name) ? name : std::string();
}

bool LinuxSystem::isScreensaverOn() {
    std::string state;
    return m_commands.answer("isScreensaverOn", state) && state == "true";
}

uint32_t LinuxSystem::getRandomValue() {
    uint32_t value = 0;
    if (getrandom(&value, sizeof value, 0) != sizeof value) return 0;
    return value;
}

std::vector<device::ISystem::NetworkInterface> LinuxSystem::getNetworkInterfaces() {
    std::vector<NetworkInterface> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return interfaces;
    std::map<std::string, size_t> index;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        auto known = index.find(entry->ifa_name);
        if (known == index.end()) {
            known = index.emplace(entry->ifa_name, interfaces.size()).first;
            interfaces.emplace_back();
            interfaces.back().ifname = entry->ifa_name;
        }
        NetworkInterface& record = interfaces[known->second];
        if (!entry->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        switch (entry->ifa_addr->sa_family) {
            case AF_INET:
                if (record.ipAddress.empty() &&
                    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                              sizeof text))
                    record.ipAddress = text;
                break;
            case AF_INET6:
                if (inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr,
                              text, sizeof text))
                    record.ipv6Addresses.push_back(
                        std::string(text) + "/" +
                        std::to_string(
                            prefixLength(reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask))));
                break;
            case AF_PACKET: {
                const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
                if (link->sll_halen == 6) {
                    char mac[18];
                    std::snprintf(mac, sizeof mac, "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0],
                                  link->sll_addr[1], link->sll_addr[2], link->sll_addr[3], link->sll_addr[4],
                                  link->sll_addr[5]);
                    record.macAddress = mac;
                }
                record.linkConnected = (entry->ifa_flags & IFF_RUNNING) ? 1 : 2;
                break;
            }
            default:
                break;
        }
    }
    freeifaddrs(list);
    const std::set<std::string> defaults = defaultRouteInterfaces();
    for (NetworkInterface& record : interfaces) record.isDefault = defaults.count(record.ifname) != 0;
    return interfaces;
}

std::vector<std::string> LinuxSystem::getDnsServers() {
    std::vector<std::string> servers;
    std::ifstream file(m_resolverFile);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line.substr(0, line.find_first_of("#;")));
        std::string word;
        std::string address;
        if (words >> word >> address && word == "nameserver") servers.push_back(address);
    }
    return servers;
}

LinuxSystem::~LinuxSystem() {
    m_events.stop();
    m_resolverWatch.stop();
    m_monitor.stop();
}

void LinuxSystem::init(const std::shared_ptr<EventDispatcher>& dispatcher) {
    {
        std::lock_guard<std::mutex> lock(m_dispatcherMutex);
        m_dispatcher = dispatcher;
    }
    m_monitor.start();
    m_resolverWatch.start();
    m_events.start(eventSocketPath());
}

void LinuxSystem::shutdown() {
    m_events.stop();
    m_resolverWatch.stop();
    m_monitor.stop();
    std::lock_guard<std::mutex> lock(m_dispatcherMutex);
    m_dispatcher.reset();
}

std::shared_ptr<device::ISystem::EventDispatcher> LinuxSystem::dispatcher() {
    std::lock_guard<std::mutex> lock(m_dispatcherMutex);
    return m_dispatcher;
}

void LinuxSystem::networkChanged() {
    if (const std::shared_ptr<EventDispatcher> target = dispatcher()) target->networkInterfacesChanged();
}

void LinuxSystem::injected(const std::string& line) {
    const std::string::size_type space = line.find(' ');
    const std::string event = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    const std::shared_ptr<EventDispatcher> target = dispatcher();
    if (!target) return;
    if (event == "command" && !value.empty()) {
        target->commandReceived(value);
    } else if (event == "language") {
        if (!value.empty()) m_commands.set("getLanguage", value);
        target->languageChanged();
    } else if (event == "screensaver" && (value.empty() || value == "on" || value == "off")) {
        if (!value.empty()) m_commands.set("isScreensaverOn", value == "on" ? "true" : "false");
        target->screensaverChanged();
    } else if (!value.empty()) {
        base::Log::warn(TRACE_SYSTEM, "device events: unknown line dropped");
    } else if (event == "capability") {
        target->capabilityChanged();
    } else if (event == "videoOutput") {
        target->videoOutputChanged();
    } else if (event == "viewMode") {
        target->viewModeChanged();
    } else if (event == "volume") {
        target->muteChanged();
    } else if (event == "localContent") {
        target->localContentChanged();
    } else if (event == "network") {
        target->networkInterfacesChanged();
    } else {
        base::Log::warn(TRACE_SYSTEM, "device events: unknown line dropped");
    }
}

int32_t LinuxSystem::getThreadPriority(int32_t index) {
    // The subtitle manager, media events and pumping run real-time on the TV.
    return index == 6 || index == 9 || index == 10 ? 80 : 0;
}

void LinuxSystem::reseedSslEntropy() {
    FILE* source = std::fopen("/dev/urandom", "rb");
    if (!source) return;
    unsigned char bytes[64];
    const size_t read = std::fread(bytes, 1, sizeof(bytes), source);
    std::fclose(source);
    if (read > 0) RAND_add(bytes, static_cast<int>(read), 0.0);
}

}  // namespace platform
}  // namespace quorvex
