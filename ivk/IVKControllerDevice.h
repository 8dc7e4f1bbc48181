#ifndef IVK_IVKCONTROLLERDEVICE_H
#define IVK_IVKCONTROLLERDEVICE_H

#include <atomic>
#include <mutex>

#include "IIVKControllerDevice.h"
#include "IVKControllerFFEffect.h"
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
    // The strong rumble; IVK_OK or IVK_ERR_FAIL.
    int PlayFFEffect(int seconds, int strengthPercent) override {
        return PlayFFEffect(FF_EFFECT_STRONG_RUMBLE, seconds, strengthPercent);
    }
    // Stops the effect last played, which stays uploaded; IVK_OK or
    // IVK_ERR_FAIL (also when none was played).
    int StopFFEffect() override;
    bool IsFFEffectSupported() override { return IsSupportedFFEffect(FF_EFFECT_STRONG_RUMBLE); }
    // Plays kind from its start: the device holds one effect at a time, so
    // the effect last played is stopped and, when of another kind, removed.
    // IVK_OK or IVK_ERR_FAIL.
    int PlayFFEffect(int kind, int seconds, int strengthPercent);
    bool IsSupportedFFEffect(int kind);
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
    // Held by force-feedback calls of the applications sharing the device
    // and by Destroy.
    std::mutex m_ffLock;
    int m_currentEffect;
    IVKControllerFFEffect* m_forceFeedback;
    std::atomic<bool> m_active;
    std::atomic<bool> m_stop;
};

#endif
