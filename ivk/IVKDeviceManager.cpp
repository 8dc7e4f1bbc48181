#include "IVKDeviceManager.h"

#include <cstring>

#include "IVKLog.h"
#include "IVKManagerTask.h"

namespace {

const int kDeviceIds = 32;

}  // namespace

IVKDeviceManager::IVKDeviceManager() : m_connectionManager(nullptr), m_idMask(0), m_created(false) {}

IVKDeviceManager::~IVKDeviceManager() {}

int IVKDeviceManager::Create(IVKConnectionManager* connectionManager) {
    IVK_LOG(IVK_LOG_INFO, "INFO: IVKDeviceManager::Create().");
    if (!m_creation.Create(1)) return IVK_ERR_CREATE_SEMAPHORE;
    if (!m_deviceLock.Create()) {
        m_creation.Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    m_devices.clear();
    m_idMask = 0;
    if (IVKCallbackHandler::Create() != IVK_OK) {
        m_deviceLock.Destroy();
        m_creation.Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    if (!PCTask::Create("ivk_dm", IVKManagerTask::kIdleWaitMs, IVKManagerTask::kStackSize)) {
        IVKCallbackHandler::Destroy();
        m_deviceLock.Destroy();
        m_creation.Destroy();
        return IVK_ERR_CREATE_TASK;
    }
    m_created = true;
    m_connectionManager = connectionManager;
    if (m_connectionManager) IVKManagerTask::Subscribe(*m_connectionManager, this, true);
    if (!t_CreateManager()) {
        Destroy();
        return IVK_ERR_CREATE_MANAGER;
    }
    return IVK_OK;
}

void IVKDeviceManager::Destroy() {
    if (!m_created) return;
    m_created = false;
    t_DestroyManager();
    if (m_connectionManager) IVKManagerTask::Subscribe(*m_connectionManager, this, false);
    IVKManagerTask::End(*this);
    IVKCallbackHandler::Destroy();
    while (true) {
        int first;
        {
            PCMutexLock hold(m_deviceLock);
            if (m_devices.empty()) break;
            first = m_devices.begin()->first;
        }
        t_DestroyDevice(first);
    }
    m_deviceLock.Destroy();
    m_creation.Destroy();
}

int IVKDeviceManager::t_CreateManager() {
    return 1;
}

void IVKDeviceManager::t_DestroyManager() {}

int IVKDeviceManager::t_ProcessPrivateEvent(const PTEvent*) {
    return 1;
}

int IVKDeviceManager::t_OnEvent(const PTEvent* event) {
    if (!PCTask::t_OnEvent(event) && !m_ProcessEvent(event)) t_ProcessPrivateEvent(event);
    return 1;
}

int IVKDeviceManager::m_ProcessEvent(const PTEvent* event) {
    if (event->type < IVK_EVENT_CONNECTED || event->type > IVK_EVENT_NOTIFY) return 0;
    _IVKDetailDevInfo* record = reinterpret_cast<_IVKDetailDevInfo*>(event->param1);
    const int status = record ? record->status : 0;
    const bool notify = event->type == IVK_EVENT_NOTIFY ||
                        (event->type == IVK_EVENT_CONNECTED && status >= 41 && status <= 44) ||
                        (event->type == IVK_EVENT_DISCONNECTED && (status == 51 || status == 52));
    if (notify) ExecuteCallback(static_cast<int>(event->type), record, nullptr, nullptr);
    return 1;
}

IVKDevice* IVKDeviceManager::t_CreateDevice(int profileType, const char* uid) {
    if (!uid || !m_connectionManager) return nullptr;
    // The whole creation holds the semaphore: a destruction in between would
    // free the shared object that step one hands out.
    IVKSemaphoreHold creating(m_creation);
    if (IVKDevice* shared = t_FindDevice(uid)) {
        PCMutexLock hold(m_deviceLock);
        ++shared->m_refCount;
        return shared;
    }
    IVKConnector* connector = m_connectionManager->GetConnector(profileType, uid);
    if (!connector) return nullptr;
    const int id = m_MakeID();
    if (id < 0) {
        m_connectionManager->ReleaseConnector(connector);
        return nullptr;
    }
    IVKDevice* device = t_NewDevice(connector, id);
    if (!device) {
        m_RemoveID(id);
        m_connectionManager->ReleaseConnector(connector);
        return nullptr;
    }
    if (device->Create() != IVK_OK) {
        delete device;
        m_RemoveID(id);
        m_connectionManager->ReleaseConnector(connector);
        return nullptr;
    }
    device->m_refCount = 1;
    m_AddDevice(device);
    m_PrintDevice(device);
    return device;
}

void IVKDeviceManager::t_DestroyDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "INFO: t_DestroyDevice().");
    IVKSemaphoreHold destroying(m_creation);
    IVKDevice* device = t_FindDevice(id);
    if (!device) return;
    {
        PCMutexLock hold(m_deviceLock);
        if (device->m_refCount > 1) {
            --device->m_refCount;
            return;
        }
    }
    m_PrintDevice(device);
    m_RemoveID(id);
    m_DeleteDevice(id);
    IVKConnector* connector = device->m_connector;
    device->Destroy();
    delete device;
    if (m_connectionManager) m_connectionManager->ReleaseConnector(connector);
}

IVKDevice* IVKDeviceManager::t_FindDevice(int id) {
    IVK_LOG(IVK_LOG_DEBUG, "ID = [%d].", id);
    PCMutexLock hold(m_deviceLock);
    const auto found = m_devices.find(id);
    return found == m_devices.end() ? nullptr : found->second;
}

IVKDevice* IVKDeviceManager::t_FindDevice(const char* uid) {
    IVK_LOG(IVK_LOG_DEBUG, "UID = [%s].", uid ? uid : "");
    if (!uid) return nullptr;
    PCMutexLock hold(m_deviceLock);
    for (const auto& entry : m_devices)
        if (entry.second->m_connector && strcmp(entry.second->m_connector->m_devInfo.uid, uid) == 0)
            return entry.second;
    return nullptr;
}

bool IVKDeviceManager::IsConnected(int profileType, const char* uid) {
    return m_connectionManager && m_connectionManager->IsConnected(profileType, uid);
}

int IVKDeviceManager::GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int profileType, int order) {
    if (!m_connectionManager) return IVK_ERR_NOT_FOUND;
    return m_connectionManager->GetConnectedDeviceInfo(info, available, profileType, order);
}

void IVKDeviceManager::m_AddDevice(IVKDevice* device) {
    PCMutexLock hold(m_deviceLock);
    m_devices[device->m_id] = device;
}

void IVKDeviceManager::m_DeleteDevice(int id) {
    PCMutexLock hold(m_deviceLock);
    m_devices.erase(id);
}

int IVKDeviceManager::m_MakeID() {
    PCMutexLock hold(m_deviceLock);
    for (int id = 0; id < kDeviceIds; ++id) {
        if (!(m_idMask & (1u << id))) {
            m_idMask |= 1u << id;
            return id;
        }
    }
    return -1;
}

void IVKDeviceManager::m_RemoveID(int id) {
    if (id < 0 || id >= kDeviceIds) return;
    PCMutexLock hold(m_deviceLock);
    m_idMask &= ~(1u << id);
}

void IVKDeviceManager::m_PrintDevice(const IVKDevice* device) {
    const _IVKDevInfo* info = device->m_connector ? &device->m_connector->m_devInfo : nullptr;
    IVK_LOG(IVK_LOG_INFO, "id = [%d], profileType = [%d], uid = [%s], name = [%s]", device->m_id,
            device->m_profileType, info ? info->uid : "", info ? info->name : "");
}
