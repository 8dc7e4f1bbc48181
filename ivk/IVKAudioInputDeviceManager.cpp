#include "IVKAudioInputDeviceManager.h"

#include <cstring>

#include "IVKAudioInputConnectionManager.h"
#include "IVKAudioInputDevice.h"
#include "IVKLog.h"

namespace {

const int kDeviceIds = 32;

}  // namespace

bool IVKAudioInputDeviceManager::IsConnected(const char* uid) {
    IVK_LOG(IVK_LOG_INFO, "IsConnected");
    return IVKDeviceManager::IsConnected(IVK_PROFILE_AUDIO_INPUT, uid);
}

int IVKAudioInputDeviceManager::GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) {
    IVK_LOG(IVK_LOG_INFO, "GetConnectedDeviceInfo");
    return IVKDeviceManager::GetConnectedDeviceInfo(info, available, IVK_PROFILE_AUDIO_INPUT, order);
}

IIVKAudioInputDevice* IVKAudioInputDeviceManager::CreateDevice(const char* uid) {
    IVK_LOG(IVK_LOG_INFO, "CreateDevice");
    return dynamic_cast<IIVKAudioInputDevice*>(t_CreateDevice(IVK_PROFILE_AUDIO_INPUT, uid));
}

IIVKAudioInputDevice* IVKAudioInputDeviceManager::GetDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "ID = [%d].", id);
    return dynamic_cast<IIVKAudioInputDevice*>(t_FindDevice(id));
}

void IVKAudioInputDeviceManager::DestroyDevice(int id) {
    IVK_LOG(IVK_LOG_INFO, "DestroyDevice");
    t_DestroyDevice(id);
}

int IVKAudioInputDeviceManager::GetEnabledDeviceInfo(_IVKDevInfo& info, int& id, int order) {
    IVK_LOG(IVK_LOG_INFO, "GetEnabledDeviceInfo");
    IVKAudioInputConnectionManager* connections =
        static_cast<IVKAudioInputConnectionManager*>(m_connectionManager);
    const int result = connections ? connections->GetEnabledDeviceInfo(info, order) : IVK_ERR_FAIL;
    if (result != IVK_OK) return result;
    for (int candidate = 0; candidate < kDeviceIds; ++candidate) {
        IVKDevice* device = t_FindDevice(candidate);
        if (device && strcmp(device->m_connector->m_devInfo.uid, info.uid) == 0) {
            id = candidate;
            return IVK_OK;
        }
    }
    return IVK_ERR_FAIL;
}

int IVKAudioInputDeviceManager::GetDeviceInfoByID(_IVKDevInfo& info, int id) {
    IVK_LOG(IVK_LOG_INFO, "GetDeviceInfoByID");
    IIVKAudioInputDevice* device = GetDevice(id);
    if (!device) return IVK_ERR_FAIL;
    device->GetDevInfo(info);
    return IVK_OK;
}

IVKDevice* IVKAudioInputDeviceManager::t_NewDevice(IVKConnector* connector, int id) {
    return new IVKAudioInputDevice(connector, id);
}
