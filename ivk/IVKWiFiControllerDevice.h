#ifndef IVK_IVKWIFICONTROLLERDEVICE_H
#define IVK_IVKWIFICONTROLLERDEVICE_H

#include "IVKControllerDevice.h"

// A Wi-Fi gamepad as a controller device: no force feedback (its device
// makes none), no state snapshot, batches of three events or more.
class IVKWiFiControllerDevice : public IVKControllerDevice {
public:
    using IVKControllerDevice::IVKControllerDevice;
    int GetInputEventEx(_IVKControllerEvent* events, int& count) override;
    std::string GetState() override { return ""; }
};

#endif
