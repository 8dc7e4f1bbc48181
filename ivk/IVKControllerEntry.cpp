#include "IVKControllerEntry.h"

#include "IVKControllerConnectionManager.h"
#include "IVKControllerDeviceChecker.h"
#include "IVKControllerDeviceManager.h"
#include "IVKControllerWatcher.h"
#include "IVKKernelModules.h"
#include "IVKLog.h"

IVKControllerEntry* IVKControllerEntry::m_entry = nullptr;
std::mutex IVKControllerEntry::s_moduleLock;

namespace {

const int kWatcherNumber = 2;
const unsigned long kScanPeriodMs = 1000;

const char* const kControllerModules[] = {
    "insmod /lib/modules/hid.ko",        "insmod /lib/modules/usbhid.ko",
    "insmod /lib/modules/evdev.ko",      "insmod /lib/modules/joydev.ko",
    "insmod /lib/modules/ff-memless.ko", "insmod /lib/modules/hid-logitech.ko",
    "insmod /lib/modules/xpad.ko",       nullptr,
};

}  // namespace

IVKControllerEntry::IVKControllerEntry(const std::string& root)
    : IVKModuleEntry(kWatcherNumber), m_root(root) {}

IVKControllerEntry* IVKControllerEntry::GetInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (m_entry) return m_entry;
    const std::string root = IVKKernelModules::FileSystemRoot();
    IVKKernelModules(root).InsertModules("usbcore", kControllerModules);
    m_entry = new IVKControllerEntry(root);
    if (m_entry && m_entry->Create() != IVK_OK) {
        delete m_entry;
        m_entry = nullptr;
    }
    return m_entry;
}

void IVKControllerEntry::DeleteInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (!m_entry) return;
    m_entry->Destroy();
    delete m_entry;
    m_entry = nullptr;
}

IIVKControllerDeviceManager* IVKControllerEntry::GetDeviceManagerInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_entry ? m_entry->GetDeviceManager() : nullptr;
}

IIVKControllerDeviceManager* IVKControllerEntry::GetDeviceManager() {
    return static_cast<IVKControllerDeviceManager*>(m_devices);
}

IVKWatcher* IVKControllerEntry::t_NewWatcher() {
    return new IVKControllerWatcher(m_root);
}

void IVKControllerEntry::t_WatcherCreated() {
    m_watcher->SetPeriod(kScanPeriodMs);
}

IVKDeviceChecker* IVKControllerEntry::t_NewDeviceChecker() {
    return new IVKControllerDeviceChecker();
}

IVKConnectionManager* IVKControllerEntry::t_NewConnectionManager() {
    return new IVKControllerConnectionManager();
}

IVKDeviceManager* IVKControllerEntry::t_NewDeviceManager() {
    return new IVKControllerDeviceManager();
}

void IVKControllerEntry::t_PipelineBuilt() {
    // Wi-Fi gamepads are announced through the watcher. Their server is
    // theirs alone: one that cannot start (its port or queue held by
    // another program) leaves the wired controllers working, says so, and
    // the watcher tries it again.
    static_cast<IVKControllerWatcher*>(m_watcher)->StartGamepadServer();
}

void IVKControllerEntry::t_ManagersDestroyed() {
    // The server's monitor is the watcher: it stops before the watcher goes.
    static_cast<IVKControllerWatcher*>(m_watcher)->StopGamepadServer();
}
