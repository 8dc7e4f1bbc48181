#include "IVKConnectionManager.h"

#include <cstring>

#include "IVKLog.h"
#include "IVKManagerTask.h"
#include "IVKWatcher.h"

namespace {

bool ValidProfile(int profileType) {
    return profileType >= IVK_PROFILE_MIN && profileType <= IVK_PROFILE_MAX;
}

}  // namespace

IVKConnectionManager::IVKConnectionManager() : m_devChecker(nullptr), m_watcher(nullptr), m_created(false) {}

IVKConnectionManager::~IVKConnectionManager() {}

int IVKConnectionManager::Create(IVKDeviceChecker* checker, IVKWatcher* watcher) {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKConnectionManager::Create().");
    if (!m_connectorLock.Create()) return IVK_ERR_CREATE_SEMAPHORE;
    m_connectors.clear();
    if (IVKEventHandler::Create() != IVK_OK) {
        m_connectorLock.Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    if (!PCTask::Create("ivk_cm", IVKManagerTask::kIdleWaitMs, IVKManagerTask::kStackSize)) {
        IVKEventHandler::Destroy();
        m_connectorLock.Destroy();
        return IVK_ERR_CREATE_TASK;
    }
    m_created = true;
    m_devChecker = checker;
    m_watcher = watcher;
    m_Subscribe(true);
    if (!t_CreateManager()) {
        Destroy();
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKConnectionManager::Destroy() {
    if (!m_created) return;
    m_created = false;
    t_DestroyManager();
    m_Subscribe(false);
    IVKManagerTask::End(*this);
    IVKEventHandler::Destroy();
    {
        PCMutexLock hold(m_connectorLock);
        while (!m_connectors.empty()) m_DestroyConnector(m_connectors.begin()->second);
    }
    m_connectorLock.Destroy();
}

void IVKConnectionManager::m_Subscribe(bool subscribe) {
    if (m_watcher) IVKManagerTask::Subscribe(*m_watcher, this, subscribe);
}

int IVKConnectionManager::t_CreateManager() {
    return 1;
}

void IVKConnectionManager::t_DestroyManager() {}

int IVKConnectionManager::t_ProcessPrivateEvent(const PTEvent*) {
    return 1;
}

int IVKConnectionManager::t_OnEvent(const PTEvent* event) {
    if (!PCTask::t_OnEvent(event) && !m_ProcessEvent(event)) t_ProcessPrivateEvent(event);
    return 1;
}

int IVKConnectionManager::m_ProcessEvent(const PTEvent* event) {
    _IVKDetailDevInfo* record = reinterpret_cast<_IVKDetailDevInfo*>(event->param1);
    switch (event->type) {
        case IVK_EVENT_CONNECTED:
            if (!record) return 1;
            if (record->status == IVK_STATUS_CONNECTED) {
                PCMutexLock hold(m_connectorLock);
                if (IVKConnector* known = t_FindConnector(record->profileType, record->uid)) {
                    // A device that comes back keeps its connector.
                    m_UpdateConnector(known, record);
                } else {
                    if (m_devChecker && m_devChecker->CheckDevice(record) != IVK_OK) {
                        IVK_LOG(IVK_LOG_ERROR, "ERROR: m_devChecker->CheckDevice().");
                        return 1;
                    }
                    if (!m_CreateConnector(record)) {
                        IVK_LOG(IVK_LOG_ERROR, "ERROR: m_CreateConnector().");
                        return 1;
                    }
                }
            }
            SendEventSync(IVK_EVENT_CONNECTED, record, nullptr);
            return 1;
        case IVK_EVENT_DISCONNECTED:
            if (record && record->status == IVK_STATUS_DISCONNECTED) {
                PCMutexLock hold(m_connectorLock);
                if (IVKConnector* known = t_FindConnector(record->profileType, record->uid)) {
                    if (!known->m_occupied && !known->IsRegistered()) {
                        m_DestroyConnector(known);
                    } else {
                        known->m_connected = false;
                        known->m_devInfo.status = IVK_STATUS_DISCONNECTED;
                    }
                }
            }
            SendEventSync(IVK_EVENT_DISCONNECTED, record, nullptr);
            return 1;
        case IVK_EVENT_NOTIFY:
            SendEventSync(IVK_EVENT_NOTIFY, record, nullptr);
            return 1;
        default:
            return 0;
    }
}

IVKConnector* IVKConnectionManager::GetConnector(int profileType, const char* uid) {
    IVK_LOG(IVK_LOG_INFO, "INFO: GetConnector(%d, %s).", profileType, uid ? uid : "");
    if (!uid) return nullptr;
    PCMutexLock hold(m_connectorLock);
    IVKConnector* connector = t_FindConnector(profileType, uid);
    if (!connector) return nullptr;
    if (connector->m_occupied) {
        IVK_LOG(IVK_LOG_INFO, "INFO: IsOccupied().[%d].", 1);
        return nullptr;
    }
    connector->m_occupied = true;
    return connector;
}

void IVKConnectionManager::ReleaseConnector(IVKConnector* connector) {
    IVK_LOG(IVK_LOG_INFO, "INFO: ReleaseConnector().");
    if (!connector) return;
    PCMutexLock hold(m_connectorLock);
    if (!connector->m_connected && !connector->IsRegistered())
        m_DestroyConnector(connector);
    else
        connector->m_occupied = false;
}

bool IVKConnectionManager::IsConnected(int profileType, const char* uid) {
    IVK_LOG(IVK_LOG_INFO, "INFO: IsConnected(%d, %s).", profileType, uid ? uid : "");
    if (!ValidProfile(profileType) || !uid) return false;
    PCMutexLock hold(m_connectorLock);
    const IVKConnector* connector = t_FindConnector(profileType, uid);
    return connector && connector->m_connected;
}

int IVKConnectionManager::GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int profileType,
                                                 int order) {
    IVK_LOG(IVK_LOG_INFO, "INFO: GetConnectedDeviceInfo(profileType = %d, order = %d).", profileType, order);
    if (!ValidProfile(profileType) || order < 0) return IVK_ERR_INVALID_PARAM;
    PCMutexLock hold(m_connectorLock);
    const IVKConnector* connector = t_FindConnector(profileType, order);
    if (!connector) return IVK_ERR_NOT_FOUND;
    info = connector->m_devInfo;
    available = !connector->m_occupied;
    return IVK_OK;
}

IVKConnector* IVKConnectionManager::t_FindConnector(int profileType, const char* uid) {
    PCMutexLock hold(m_connectorLock);
    const auto range = m_connectors.equal_range(profileType);
    for (auto entry = range.first; entry != range.second; ++entry)
        if (strcmp(entry->second->m_devInfo.uid, uid) == 0) return entry->second;
    return nullptr;
}

IVKConnector* IVKConnectionManager::t_FindConnector(int profileType, int order) {
    PCMutexLock hold(m_connectorLock);
    const auto range = m_connectors.equal_range(profileType);
    int index = 0;
    for (auto entry = range.first; entry != range.second; ++entry, ++index)
        if (index == order) return entry->second;
    return nullptr;
}

void IVKConnectionManager::t_AddConnector(IVKConnector* connector) {
    PCMutexLock hold(m_connectorLock);
    m_connectors.emplace(connector->m_devInfo.profileType, connector);
}

int IVKConnectionManager::m_CreateConnector(_IVKDetailDevInfo* record) {
    IVK_TRACE("INFO: m_CreateConnector.");
    IVKConnector* connector = t_NewConnector(record);
    if (!connector) return 0;
    if (connector->Create() != IVK_OK) {
        delete connector;
        return 0;
    }
    t_AddConnector(connector);
    m_PrintConnector(connector);
    return 1;
}

void IVKConnectionManager::m_UpdateConnector(IVKConnector* connector, _IVKDetailDevInfo* record) {
    IVK_TRACE("INFO: m_UpdateConnector.");
    PCMutexLock hold(m_connectorLock);
    connector->m_connected = true;
    connector->m_devInfo.status = record->status;
    m_PrintConnector(connector);
}

void IVKConnectionManager::m_DeleteConnector(IVKConnector* connector) {
    PCMutexLock hold(m_connectorLock);
    const auto range = m_connectors.equal_range(connector->m_devInfo.profileType);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == connector) {
            m_connectors.erase(entry);
            return;
        }
    }
}

void IVKConnectionManager::m_DestroyConnector(IVKConnector* connector) {
    IVK_TRACE("INFO: m_DestroyConnector().");
    m_PrintConnector(connector);
    m_DeleteConnector(connector);
    connector->Destroy();
    delete connector;
}

// Each arrival and departure of a device passes here: a trace, which
// release builds leave out (a local program can make devices come and go
// at will).
void IVKConnectionManager::m_PrintConnector(const IVKConnector* connector) {
    IVK_TRACE(
        "type = [%d], dev UID = [%s], dev name = [%s], connected = [%d], occupied = [%d], profileType = [%d]",
        connector->m_kind, connector->m_devInfo.uid, connector->m_devInfo.name, connector->m_connected,
        connector->m_occupied, connector->m_devInfo.profileType);
}
