#ifndef IVK_IVKAUDIOINPUTDEVICEMANAGER_H
#define IVK_IVKAUDIOINPUTDEVICEMANAGER_H

#include "IIVKAudioInputDevice.h"
#include "IVKDeviceManager.h"

// The audio-input module's device manager.
class IVKAudioInputDeviceManager : public IIVKAudioInputDeviceManager, public IVKDeviceManager {
public:
    bool IsConnected(const char* uid) override;
    int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) override;
    void RegisterCallback(IVKCallback* callback) override { IVKCallbackHandler::RegisterCallback(callback); }
    void UnregisterCallback(IVKCallback* callback) override {
        IVKCallbackHandler::UnregisterCallback(callback);
    }
    IIVKAudioInputDevice* CreateDevice(const char* uid) override;
    IIVKAudioInputDevice* GetDevice(int id) override;
    void DestroyDevice(int id) override;
    int GetEnabledDeviceInfo(_IVKDevInfo& info, int& id, int order) override;
    int GetDeviceInfoByID(_IVKDevInfo& info, int id) override;
    IVKDevice* t_NewDevice(IVKConnector* connector, int id) override;
};

#endif
