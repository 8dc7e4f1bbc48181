#ifndef QUORVEX_TRELK_TRELKNETWORKMANAGER_H
#define QUORVEX_TRELK_TRELKNETWORKMANAGER_H

#include <functional>
#include <memory>
#include <string>

#include "ISystem.h"
#include "ITrelk.h"
#include "Mutex.h"

namespace quorvex {

class ZokLib;

namespace trelk {

// Picks the network interface multi-device control runs on, reports it to
// the multi-device core and follows the device's network notifications.
// Always owned through a shared pointer before init. init and deinit run on
// the script object's thread, notifications on the device's network-monitor
// thread; one lock (taken before the core's own) serialises them.
class TrelkNetworkManager : public device::ISystem::EventDispatcher,
                            public std::enable_shared_from_this<TrelkNetworkManager> {
public:
    struct InterfaceInfo {
        std::string name;
        std::string ipAddress;
        std::string ssid;
        bool connected = false;
    };

    // What the manager uses of the core library: where its device events are
    // registered and which device system lists the interfaces.
    struct CoreLibrary {
        std::function<void(const std::weak_ptr<device::ISystem::EventDispatcher>&)> addSystemEventListener;
        std::function<std::shared_ptr<device::ISystem>()> system;
        explicit operator bool() const { return addSystemEventListener && system; }
    };

    TrelkNetworkManager();
    ~TrelkNetworkManager() override;

    // Registers for network notifications and reports the interface chosen,
    // if any. 0 (also when no interface qualifies), TrelkError_BadParameter
    // for a null library or listener, TrelkError_BadCall when initialised.
    int init(ZokLib* zokLib, const std::shared_ptr<ITrelk>& listener);
    int init(const CoreLibrary& core, const std::shared_ptr<ITrelk>& listener);
    // Forgets the core library and the listener; later notifications do
    // nothing and a new init is accepted.
    void deinit();

    void capabilityChanged() override {}
    void videoOutputChanged() override {}
    void screensaverChanged() override {}
    void languageChanged() override {}
    void viewModeChanged() override {}
    void muteChanged() override {}
    void localContentChanged() override {}
    void networkInterfacesChanged() override;
    void commandReceived(const std::string& /*command*/) override {}

    // The interface last reported.
    InterfaceInfo currentInterface();

private:
    bool chooseInterface(const std::vector<device::ISystem::NetworkInterface>& list,
                         InterfaceInfo& info) const;
    static bool isUsableInterface(const device::ISystem::NetworkInterface& candidate);
    static bool isConnected(const device::ISystem::NetworkInterface& candidate);
    void reportInterface(const InterfaceInfo& info);
    std::vector<device::ISystem::NetworkInterface> interfaces() const;

    CoreLibrary m_core;
    std::shared_ptr<ITrelk> m_listener;
    InterfaceInfo m_current;
    base::Mutex m_mutex{MutexRank_TrelkNetworkManager, "TrelkNetworkManager"};
};

}  // namespace trelk
}  // namespace quorvex

#endif
