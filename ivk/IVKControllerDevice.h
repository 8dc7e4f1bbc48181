#ifndef IVK_IVKCONTROLLERDEVICE_H
#define IVK_IVKCONTROLLERDEVICE_H

#include <atomic>

#include "IIVKControllerDevice.h"
#include "IVKControllerInput.h"
#include "IVKDevice.h"
#include "PCThread.h"

// A game controller on its connector (wired or Wi-Fi). While active, its
// reader thread "Controller-<id>" hands each event to the device's
// callbacks as (event type, &event, device id, null); otherwise the
// application polls.
class IVKControllerDevice : public IIVKControllerDevice, public IVKDevice, public PCThread {
public:
    IVKControllerDevice(IVKConnector* connector, int id);
    ~IVKControllerDevice() override;

    int GetType() override { return IVK_PROFILE_GAME_CONTROLLER; }
    int GetID() override { return m_id; }
    void GetDevInfo(_IVKDevInfo& info) override;
    void RegisterCallback(IVKCallback* callback) override { IVKCallbackHandler::RegisterCallback(callback); }
    void UnregisterCallback(IVKCallback* callback) override {
        IVKCallbackHandler::UnregisterCallback(callback);
    }
    int GetInputEvent(_IVKControllerEvent& event) override;
    // Force feedback is not offered by this build yet.
    int PlayFFEffect(int seconds, int strengthPercent) override;
    int StopFFEffect() override;
    bool IsFFEffectSupported() override { return false; }
    int GetABSValueRange(int code, long& maximum, long& minimum) override;
    int SetActive() override;
    void SetInactive() override;
    int GetInputEventEx(_IVKControllerEvent* events, int& count) override;
    std::string GetState() override;

    // IVK_OK, or IVK_ERR_CREATE_DEVICE when the event device cannot be opened.
    int Create() override;
    void Destroy() override;
    void t_Main() override;

protected:
    IVKControllerInput* m_controller;
    std::atomic<bool> m_active;
    std::atomic<bool> m_stop;
};

#endif
