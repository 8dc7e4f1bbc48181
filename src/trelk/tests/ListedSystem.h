#ifndef QUORVEX_TRELK_TESTS_LISTEDSYSTEM_H
#define QUORVEX_TRELK_TESTS_LISTEDSYSTEM_H

#include <mutex>
#include <string>
#include <vector>

#include "LinuxSystem.h"

namespace quorvex {
namespace test {

// The Linux device system with the interface list the test sets.
class ListedSystem : public platform::LinuxSystem {
public:
    using LinuxSystem::LinuxSystem;
    std::vector<NetworkInterface> getNetworkInterfaces() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_list;
    }
    void set(std::vector<NetworkInterface> list) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_list = std::move(list);
    }

private:
    std::mutex m_mutex;
    std::vector<NetworkInterface> m_list;
};

inline device::ISystem::NetworkInterface iface(const std::string& name, const std::string& address,
                                               int type = 5, bool up = true, bool isDefault = false,
                                               const std::string& ssid = "") {
    device::ISystem::NetworkInterface entry;
    entry.ifname = name;
    entry.ipAddress = address;
    entry.physicalLayerType = type;
    entry.linkConnected = up ? 1 : 2;
    entry.internetConnected = up ? 1 : 0;
    entry.isDefault = isDefault;
    entry.ssid = ssid;
    return entry;
}

}  // namespace test
}  // namespace quorvex

#endif
