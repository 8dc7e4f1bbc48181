#ifndef IVK_IVKCONTROLLERDEVICEMANAGER_H
#define IVK_IVKCONTROLLERDEVICEMANAGER_H

#include <mutex>

#include "IIVKControllerDevice.h"
#include "IVKDeviceManager.h"

// The controller module's device manager: at most two controller device
// objects exist at a time.
class IVKControllerDeviceManager : public IIVKControllerDeviceManager, public IVKDeviceManager {
public:
    static const int kMaxDevices = 2;

    bool IsConnected(const char* uid) override;
    int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) override;
    void RegisterCallback(IVKCallback* callback) override { IVKCallbackHandler::RegisterCallback(callback); }
    void UnregisterCallback(IVKCallback* callback) override {
        IVKCallbackHandler::UnregisterCallback(callback);
    }
    IIVKControllerDevice* CreateDevice(const char* uid) override;
    IIVKControllerDevice* GetDevice(int id) override;
    void DestroyDevice(int id) override;
    int GetWiFiGamepadStatus() override;
    IVKDevice* t_NewDevice(IVKConnector* connector, int id) override;

private:
    // The controller objects that exist. The lock spans each whole creation
    // and destruction, so racing callers never make a third object.
    int m_deviceCount = 0;
    std::mutex m_countLock;
};

#endif
