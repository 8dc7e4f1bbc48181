#include "TrelkNetworkManager.h"

#include "TrelkBridge.h"
#include "TrelkError.h"
#include "ZokLib.h"

namespace quorvex {
namespace trelk {

namespace {

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

TrelkNetworkManager::TrelkNetworkManager() = default;

TrelkNetworkManager::~TrelkNetworkManager() {
    deinit();
}

int TrelkNetworkManager::init(ZokLib* zokLib, const std::shared_ptr<ITrelk>& listener) {
    CoreLibrary core;
    if (zokLib) {
        core.addSystemEventListener =
            [zokLib](const std::weak_ptr<device::ISystem::EventDispatcher>& observer) {
                zokLib->addSystemEventListener(observer);
            };
        core.system = [zokLib] { return zokLib->getSystem(); };
    }
    return init(core, listener);
}

int TrelkNetworkManager::init(const CoreLibrary& core, const std::shared_ptr<ITrelk>& listener) {
    base::ScopedMutex lock(m_mutex);
    if (!core || !listener) return TrelkError_BadParameter;
    if (m_core || m_listener) return TrelkError_BadCall;
    m_core = core;
    m_listener = listener;
    m_core.addSystemEventListener(shared_from_this());
    if (chooseInterface(interfaces(), m_current)) reportInterface(m_current);
    return TrelkError_OK;
}

void TrelkNetworkManager::deinit() {
    base::ScopedMutex lock(m_mutex);
    m_core = CoreLibrary();
    m_listener.reset();
}

TrelkNetworkManager::InterfaceInfo TrelkNetworkManager::currentInterface() {
    base::ScopedMutex lock(m_mutex);
    return m_current;
}

std::vector<device::ISystem::NetworkInterface> TrelkNetworkManager::interfaces() const {
    const std::shared_ptr<device::ISystem> system = m_core ? m_core.system() : nullptr;
    return system ? system->getNetworkInterfaces() : std::vector<device::ISystem::NetworkInterface>();
}

bool TrelkNetworkManager::isUsableInterface(const device::ISystem::NetworkInterface& candidate) {
    const std::string& wanted = TrelkConfiguration::interfaceName;
    if (wanted != "default" && candidate.ifname != wanted) return false;
    if (candidate.physicalLayerType != 4 && candidate.physicalLayerType != 5) return false;
    // Prefix tests on purpose: 127.0.0.12 is excluded as well.
    for (const char* prefix : {"0.0.0.0", "169.254.", "127.0.0.1"})
        if (startsWith(candidate.ipAddress, prefix)) return false;
    return true;
}

bool TrelkNetworkManager::isConnected(const device::ISystem::NetworkInterface& candidate) {
    return candidate.linkConnected == 1 && static_cast<uint32_t>(candidate.internetConnected) <= 1;
}

bool TrelkNetworkManager::chooseInterface(const std::vector<device::ISystem::NetworkInterface>& list,
                                          InterfaceInfo& info) const {
    const device::ISystem::NetworkInterface* chosen = nullptr;
    for (const device::ISystem::NetworkInterface& candidate : list) {
        if (!isUsableInterface(candidate) || !isConnected(candidate)) continue;
        if (!chosen) chosen = &candidate;
        if (candidate.isDefault) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) return false;
    info.name = chosen->ifname;
    info.ipAddress = chosen->ipAddress;
    info.ssid = chosen->ssid;
    info.connected = true;
    return true;
}

void TrelkNetworkManager::reportInterface(const InterfaceInfo& info) {
    m_listener->AddInterfaceName(info.name);
    m_listener->InterfaceChanged(info.name, info.connected, info.ipAddress, info.ssid);
}

void TrelkNetworkManager::networkInterfacesChanged() {
    base::ScopedMutex lock(m_mutex);
    if (!m_core || !m_listener) return;
    const std::shared_ptr<device::ISystem> system = m_core.system();
    if (!system) return;
    const std::vector<device::ISystem::NetworkInterface> list = system->getNetworkInterfaces();
    bool found = false;
    for (const device::ISystem::NetworkInterface& entry : list) {
        if (entry.ifname != m_current.name) continue;
        found = true;
        const bool connected = isConnected(entry);
        if (entry.ipAddress != m_current.ipAddress || connected != m_current.connected ||
            entry.ssid != m_current.ssid) {
            m_current.ipAddress = entry.ipAddress;
            m_current.ssid = entry.ssid;
            m_current.connected = connected;
            reportInterface(m_current);
        }
        break;
    }
    // An interface that vanished while it carried control is gone as far as
    // the core is concerned: left "connected", control would stay up on an
    // address the device no longer has.
    if (!found && m_current.connected) {
        m_current.connected = false;
        reportInterface(m_current);
    }
    if (!m_current.connected && chooseInterface(list, m_current)) reportInterface(m_current);
}

}  // namespace trelk
}  // namespace quorvex
