#ifndef QUORVEX_ZOK_ZOKLIBISYSTEMEVENTFORWARDER_H
#define QUORVEX_ZOK_ZOKLIBISYSTEMEVENTFORWARDER_H

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "ISystem.h"
#include "Mutex.h"
#include "ZokLib.h"

namespace quorvex {

// The device system's one event dispatcher: passes every event on to each
// live listener, in the set's order, on the device system's thread. The set
// is copied under the mutex and the listeners are called without it, so a
// listener may register others, or die, while events are delivered.
// Listeners that have died are dropped when a listener is added and after
// an event found them gone.
class ZokLib::ZokLibISystemEventForwarder : public device::ISystem::EventDispatcher {
public:
    // Adding one already in the set changes nothing.
    void addListener(const std::weak_ptr<device::ISystem::EventDispatcher>& listener);
    // Live and dead entries of the set.
    size_t listenerCount();

    void capabilityChanged() override;
    void videoOutputChanged() override;
    void screensaverChanged() override;
    void languageChanged() override;
    void viewModeChanged() override;
    void muteChanged() override;
    void localContentChanged() override;
    void networkInterfacesChanged() override;
    void commandReceived(const std::string& command) override;

private:
    typedef std::set<std::weak_ptr<device::ISystem::EventDispatcher>,
                     std::owner_less<std::weak_ptr<device::ISystem::EventDispatcher>>>
        Listeners;

    void forward(const std::function<void(device::ISystem::EventDispatcher&)>& event);
    // With the mutex held.
    void pruneLocked();

    base::Mutex m_mutex{MutexRank_ZOKLIBISYSTEMEVENTDISPATCHERMUTEX, "ZOKLIBISYSTEMEVENTDISPATCHER_MUTEX"};
    Listeners m_listeners;
};

// Keeps the network-related parts of the core library current when the
// device's interfaces change: the network record, the DNS configuration and
// the network-selection record. Does nothing once the library is gone.
class ZokLib::NetworkListener : public device::ISystem::EventDispatcher {
public:
    explicit NetworkListener(const std::weak_ptr<ZokLib>& library) : m_library(library) {}

    void capabilityChanged() override {}
    void videoOutputChanged() override {}
    void screensaverChanged() override {}
    void languageChanged() override {}
    void viewModeChanged() override {}
    void muteChanged() override {}
    void localContentChanged() override {}
    void networkInterfacesChanged() override;
    void commandReceived(const std::string&) override {}

private:
    const std::weak_ptr<ZokLib> m_library;
};

}  // namespace quorvex

#endif
