#include "IVKControllerEntry.h"

#include <cstdlib>
#include <cstring>

#include "CGamepadUDPServer.h"
#include "IVKControllerConnectionManager.h"
#include "IVKControllerDeviceChecker.h"
#include "IVKControllerDeviceManager.h"
#include "IVKControllerWatcher.h"
#include "IVKKernelModules.h"
#include "IVKLog.h"

IVKControllerEntry* IVKControllerEntry::m_entry = nullptr;
bool IVKControllerEntry::m_flagInit = false;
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

IVKControllerEntry* IVKControllerEntry::GetInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    if (m_flagInit || m_entry) return m_entry;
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
    if (!m_flagInit) return;
    m_entry->Destroy();
    delete m_entry;
    m_entry = nullptr;
}

IIVKControllerDeviceManager* IVKControllerEntry::GetDeviceManagerInstance() {
    std::lock_guard<std::mutex> hold(s_moduleLock);
    return m_flagInit && m_entry ? m_entry->GetDeviceManager() : nullptr;
}

IIVKControllerDeviceManager* IVKControllerEntry::GetDeviceManager() {
    return m_devices;
}

int IVKControllerEntry::Create() {
    if (m_flagInit) return IVK_OK;
    IVK_LOG(IVK_LOG_INFO, "\n\n <--- IN --- \n\n");
    if (m_CreateWatcher() != IVK_OK) return IVK_ERR_CREATE_MANAGER;
    if (m_CreateDeviceChecker() != IVK_OK) {
        m_DestroyWatcher();
        return IVK_ERR_CREATE_MANAGER;
    }
    if (m_CreateConnectionManager() != IVK_OK) {
        m_DestroyDeviceChecker();
        m_DestroyWatcher();
        return IVK_ERR_CREATE_MANAGER;
    }
    if (m_CreateDeviceManager() != IVK_OK) {
        m_DestroyConnectionManager();
        m_DestroyDeviceChecker();
        m_DestroyWatcher();
        return IVK_ERR_CREATE_MANAGER;
    }
    // Wi-Fi gamepads are announced through the watcher; wired controllers
    // work without the server when it cannot start.
    if (CGamepadUDPServer* server = CGamepadUDPServer::GetInstance())
        server->RegisterMonitorCallback(m_watcher);
    else
        IVK_LOG(IVK_LOG_ERROR, "ERROR: the Wi-Fi gamepad server did not start.");
    m_StartWatchers();
    m_flagInit = true;
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
    return IVK_OK;
}

void IVKControllerEntry::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "\n\n <--- IN --- \n\n");
    if (m_flagInit) {
        m_DestroyDeviceManager();
        m_DestroyConnectionManager();
        // The server's monitor is the watcher: it stops before the watcher goes.
        CGamepadUDPServer::DestroyInstance();
        m_DestroyDeviceChecker();
        m_DestroyWatcher();
        m_flagInit = false;
    }
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
}

int IVKControllerEntry::m_CreateWatcher() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_CreateWatcher().");
    m_watcher = new IVKControllerWatcher(m_root);
    if (!m_watcher) return IVK_ERR_CREATE_MANAGER;
    m_watcher->m_watcherNumber = kWatcherNumber;
    if (m_watcher->Create() != IVK_OK) {
        delete m_watcher;
        m_watcher = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    m_watcher->SetPeriod(kScanPeriodMs);
    return IVK_OK;
}

void IVKControllerEntry::m_DestroyWatcher() {
    if (!m_watcher) return;
    m_watcher->Destroy();
    delete m_watcher;
    m_watcher = nullptr;
}

void IVKControllerEntry::m_StartWatchers() {
    if (m_watcher) m_watcher->Start();
}

int IVKControllerEntry::m_CreateDeviceChecker() {
    m_checker = new IVKControllerDeviceChecker();
    if (!m_checker) return IVK_ERR_CREATE_MANAGER;
    if (m_checker->Create() != IVK_OK) {
        delete m_checker;
        m_checker = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKControllerEntry::m_DestroyDeviceChecker() {
    if (!m_checker) return;
    m_checker->Destroy();
    delete m_checker;
    m_checker = nullptr;
}

int IVKControllerEntry::m_CreateConnectionManager() {
    m_connections = new IVKControllerConnectionManager();
    if (!m_connections) return IVK_ERR_CREATE_MANAGER;
    if (m_connections->Create(m_checker, m_watcher) != IVK_OK) {
        delete m_connections;
        m_connections = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKControllerEntry::m_DestroyConnectionManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_DestroyConnectionManager().");
    if (!m_connections) return;
    m_connections->Destroy();
    delete m_connections;
    m_connections = nullptr;
}

int IVKControllerEntry::m_CreateDeviceManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_CreateDeviceManager().");
    m_devices = new IVKControllerDeviceManager();
    if (!m_devices) return IVK_ERR_CREATE_MANAGER;
    if (m_devices->Create(m_connections) != IVK_OK) {
        delete m_devices;
        m_devices = nullptr;
        return IVK_ERR_INVALID_VALUE;
    }
    return IVK_OK;
}

void IVKControllerEntry::m_DestroyDeviceManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_DestroyDeviceManager().");
    if (!m_devices) return;
    m_devices->Destroy();
    delete m_devices;
    m_devices = nullptr;
}
