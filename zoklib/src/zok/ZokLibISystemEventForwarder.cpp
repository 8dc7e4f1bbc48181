#include "ZokLibISystemEventForwarder.h"

#include <vector>

#include "LogMsgGen.h"
#include "SystemData.h"

namespace quorvex {

using base::ScopedMutex;
using device::ISystem;

void ZokLib::ZokLibISystemEventForwarder::addListener(
    const std::weak_ptr<ISystem::EventDispatcher>& listener) {
    ScopedMutex lock(m_mutex);
    pruneLocked();
    if (!listener.expired()) m_listeners.insert(listener);
}

size_t ZokLib::ZokLibISystemEventForwarder::listenerCount() {
    ScopedMutex lock(m_mutex);
    return m_listeners.size();
}

void ZokLib::ZokLibISystemEventForwarder::pruneLocked() {
    for (auto it = m_listeners.begin(); it != m_listeners.end();)
        it = it->expired() ? m_listeners.erase(it) : std::next(it);
}

void ZokLib::ZokLibISystemEventForwarder::forward(
    const std::function<void(ISystem::EventDispatcher&)>& event) {
    Listeners copy;
    {
        ScopedMutex lock(m_mutex);
        copy = m_listeners;
    }
    bool foundDead = false;
    for (const std::weak_ptr<ISystem::EventDispatcher>& entry : copy) {
        if (const std::shared_ptr<ISystem::EventDispatcher> listener = entry.lock())
            event(*listener);
        else
            foundDead = true;
    }
    if (foundDead) {
        ScopedMutex lock(m_mutex);
        pruneLocked();
    }
}

void ZokLib::ZokLibISystemEventForwarder::capabilityChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.capabilityChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::videoOutputChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.videoOutputChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::screensaverChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.screensaverChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::languageChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.languageChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::viewModeChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.viewModeChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::muteChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.muteChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::localContentChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.localContentChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::networkInterfacesChanged() {
    forward([](ISystem::EventDispatcher& listener) { listener.networkInterfacesChanged(); });
}
void ZokLib::ZokLibISystemEventForwarder::commandReceived(const std::string& command) {
    forward([&command](ISystem::EventDispatcher& listener) { listener.commandReceived(command); });
}

void ZokLib::NetworkListener::networkInterfacesChanged() {
    const std::shared_ptr<ZokLib> library = m_library.lock();
    const std::shared_ptr<config::SystemData> data = library ? library->getSystemData() : nullptr;
    if (!data) return;
    data->updateNetworkInterfaceInfo();
    library->updateDnsConfiguration();
    zoklog::logNetworkSelection(data->getNetworkInterfaceInfo(), false);
}

}  // namespace quorvex
