#ifndef IVK_IIVKDEVICE_H
#define IVK_IIVKDEVICE_H

#include "IVKCallback.h"
#include "IVKTypes.h"

// The application's view of one device.
class IIVKDevice {
public:
    virtual ~IIVKDevice() {}
    // The profile type.
    virtual int GetType() = 0;
    // 0 to 31, unique among the module's devices.
    virtual int GetID() = 0;
    // Copies the device's public record.
    virtual void GetDevInfo(_IVKDevInfo& info) = 0;
    // The device's own callbacks (its input reports).
    virtual void RegisterCallback(IVKCallback* callback) = 0;
    virtual void UnregisterCallback(IVKCallback* callback) = 0;
};

// The application's view of a module's devices.
class IIVKDeviceManager {
public:
    virtual ~IIVKDeviceManager() {}
    virtual bool IsConnected(const char* uid) = 0;
    // The order-th announced device (from 0); available when no device
    // object uses it. IVK_OK, IVK_ERR_NOT_FOUND or IVK_ERR_INVALID_PARAM.
    virtual int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int order) = 0;
    // Arrival and removal notices (events 11, 12, 13).
    virtual void RegisterCallback(IVKCallback* callback) = 0;
    virtual void UnregisterCallback(IVKCallback* callback) = 0;
};

#endif
