#include "IVKControllerDeviceManager.h"

#include "CGamepadUDPServer.h"
#include "IVKControllerDevice.h"
#include "IVKLog.h"
#include "IVKWiFiControllerDevice.h"

bool IVKControllerDeviceManager::IsConnected(const char* uid) {
    return IVKDeviceManager::IsConnected(IVK_PROFILE_GAME_CONTROLLER, uid);
}

int IVKControllerDeviceManager::GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) {
    return IVKDeviceManager::GetConnectedDeviceInfo(info, available, IVK_PROFILE_GAME_CONTROLLER, order);
}

IIVKControllerDevice* IVKControllerDeviceManager::CreateDevice(const char* uid) {
    std::lock_guard<std::mutex> hold(m_countLock);
    if (m_deviceCount >= kMaxDevices) {
        IVK_LOG(IVK_LOG_ERROR, "Current Controller Device Count = %d", m_deviceCount);
        return nullptr;
    }
    const bool shared = t_FindDevice(uid) != nullptr;
    IVKDevice* device = t_CreateDevice(IVK_PROFILE_GAME_CONTROLLER, uid);
    if (!device) return nullptr;
    if (!shared) ++m_deviceCount;
    return dynamic_cast<IIVKControllerDevice*>(device);
}

IIVKControllerDevice* IVKControllerDeviceManager::GetDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "ID = [%d].", id);
    return dynamic_cast<IIVKControllerDevice*>(t_FindDevice(id));
}

void IVKControllerDeviceManager::DestroyDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "ID = [%d]", id);
    std::lock_guard<std::mutex> hold(m_countLock);
    if (!t_FindDevice(id)) return;
    t_DestroyDevice(id);
    if (!t_FindDevice(id)) --m_deviceCount;
}

IVKDevice* IVKControllerDeviceManager::t_NewDevice(IVKConnector* connector, int id) {
    if (connector->m_devInfo.subType == IVK_SUBTYPE_WIFI_GAMEPAD)
        return new IVKWiFiControllerDevice(connector, id);
    return new IVKControllerDevice(connector, id);
}

int IVKControllerDeviceManager::GetWiFiGamepadStatus() {
    return CGamepadUDPServer::Listening() ? IVK_STATUS_CONNECTED : IVK_STATUS_NOT_READY;
}
