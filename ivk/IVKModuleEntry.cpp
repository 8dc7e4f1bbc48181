#include "IVKModuleEntry.h"

#include "IVKConnectionManager.h"
#include "IVKDeviceChecker.h"
#include "IVKDeviceManager.h"
#include "IVKLog.h"
#include "IVKWatcher.h"

int IVKModuleEntry::Create() {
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
    t_PipelineBuilt();
    m_StartWatchers();
    m_flagInit = true;
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
    return IVK_OK;
}

void IVKModuleEntry::Destroy() {
    IVK_LOG(IVK_LOG_INFO, "\n\n <--- IN --- \n\n");
    if (m_flagInit) {
        m_DestroyDeviceManager();
        m_DestroyConnectionManager();
        t_ManagersDestroyed();
        m_DestroyDeviceChecker();
        m_DestroyWatcher();
        m_flagInit = false;
    }
    IVK_LOG(IVK_LOG_INFO, "\n\n --- OUT ---> \n\n");
}

int IVKModuleEntry::m_CreateWatcher() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_CreateWatcher().");
    m_watcher = t_NewWatcher();
    if (!m_watcher) return IVK_ERR_CREATE_MANAGER;
    m_watcher->m_watcherNumber = m_watcherNumber;
    if (m_watcher->Create() != IVK_OK) {
        delete m_watcher;
        m_watcher = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    t_WatcherCreated();
    return IVK_OK;
}

void IVKModuleEntry::m_DestroyWatcher() {
    if (!m_watcher) return;
    m_watcher->Destroy();
    delete m_watcher;
    m_watcher = nullptr;
}

void IVKModuleEntry::m_StartWatchers() {
    if (m_watcher) m_watcher->Start();
}

int IVKModuleEntry::m_CreateDeviceChecker() {
    m_checker = t_NewDeviceChecker();
    if (!m_checker) return IVK_ERR_CREATE_MANAGER;
    if (m_checker->Create() != IVK_OK) {
        delete m_checker;
        m_checker = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKModuleEntry::m_DestroyDeviceChecker() {
    if (!m_checker) return;
    m_checker->Destroy();
    delete m_checker;
    m_checker = nullptr;
}

int IVKModuleEntry::m_CreateConnectionManager() {
    m_connections = t_NewConnectionManager();
    if (!m_connections) return IVK_ERR_CREATE_MANAGER;
    if (m_connections->Create(m_checker, m_watcher) != IVK_OK) {
        delete m_connections;
        m_connections = nullptr;
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKModuleEntry::m_DestroyConnectionManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_DestroyConnectionManager().");
    if (!m_connections) return;
    m_connections->Destroy();
    delete m_connections;
    m_connections = nullptr;
}

int IVKModuleEntry::m_CreateDeviceManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_CreateDeviceManager().");
    m_devices = t_NewDeviceManager();
    if (!m_devices) return IVK_ERR_CREATE_MANAGER;
    if (m_devices->Create(m_connections) != IVK_OK) {
        delete m_devices;
        m_devices = nullptr;
        return IVK_ERR_INVALID_VALUE;
    }
    return IVK_OK;
}

void IVKModuleEntry::m_DestroyDeviceManager() {
    IVK_LOG(IVK_LOG_INFO, "INFO: m_DestroyDeviceManager().");
    if (!m_devices) return;
    m_devices->Destroy();
    delete m_devices;
    m_devices = nullptr;
}
