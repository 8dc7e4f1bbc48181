#ifndef IVK_IIVKCONTROLLERDEVICE_H
#define IVK_IIVKCONTROLLERDEVICE_H

#include <string>

#include "IIVKDevice.h"
#include "IVKControllerTypes.h"

// The application's view of one game controller.
class IIVKControllerDevice : public IIVKDevice {
public:
    // One event by polling: IVK_OK, IVK_ERR_FAIL while the reader thread
    // runs, or the connector's read result.
    virtual int GetInputEvent(_IVKControllerEvent& event) = 0;
    virtual int PlayFFEffect(int seconds, int strengthPercent) = 0;
    virtual int StopFFEffect() = 0;
    virtual bool IsFFEffectSupported() = 0;
    // IVK_OK, or IVK_ERR_FAIL (outputs untouched) for an axis it lacks.
    virtual int GetABSValueRange(int code, long& maximum, long& minimum) = 0;
    // Starts the reader thread, which hands every event to the device's
    // callbacks; 1 when it runs.
    virtual int SetActive() = 0;
    // Stops and joins the reader thread; not from one of its callbacks.
    virtual void SetInactive() = 0;
    // Up to count events by polling; count becomes the number delivered.
    virtual int GetInputEventEx(_IVKControllerEvent* events, int& count) = 0;
    // The state's text form; empty when it cannot be read.
    virtual std::string GetState() = 0;
};

// The application's view of the controller module.
class IIVKControllerDeviceManager : public IIVKDeviceManager {
public:
    // The device object of uid (shared); null when unknown or when two
    // controller objects exist already.
    virtual IIVKControllerDevice* CreateDevice(const char* uid) = 0;
    virtual IIVKControllerDevice* GetDevice(int id) = 0;
    virtual void DestroyDevice(int id) = 0;
    // Whether Wi-Fi gamepads can connect: IVK_STATUS_CONNECTED while their
    // server listens, IVK_STATUS_NOT_READY while it cannot (its port or
    // queue held by another program, or its queue gone; it is tried again).
    // Wired controllers work either way.
    virtual int GetWiFiGamepadStatus() = 0;
};

#endif
