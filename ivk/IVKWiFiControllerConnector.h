#ifndef IVK_IVKWIFICONTROLLERCONNECTOR_H
#define IVK_IVKWIFICONTROLLERCONNECTOR_H

#include <condition_variable>
#include <mutex>

#include "IVKConnector.h"
#include "IVKControllerEventCallback.h"
#include "IVKControllerInput.h"

// The connector of a Wi-Fi gamepad: a ring of the events the gamepad
// server received for it, served to the device, and fixed axis ranges.
// A full ring drops its oldest event and counts the drop.
class IVKWiFiControllerConnector : public IVKConnector,
                                   public IVKControllerEventCallback,
                                   public IVKControllerInput {
public:
    static const int kRingSlots = 256;
    static const int kAxisCount = 31;

    explicit IVKWiFiControllerConnector(const _IVKDetailDevInfo* record);
    ~IVKWiFiControllerConnector() override;
    // Registers with the gamepad server for this pad's events.
    int Create() override;
    // Unregisters; no delivery runs once it returned.
    void Destroy() override;
    int Open() override;
    int Write(void* buffer, unsigned int size) override;
    int Control(int command, void* data, int& size) override;
    void Close() override;
    using IVKConnector::Read;
    // Returns once one event is there and no further one waits; with none,
    // IVK_ERR_TIMEOUT after 100 ms, or IVK_ERR_NOT_FOUND when the connector
    // was closed meanwhile. A push ends the wait at once.
    int Read(void* buffer, unsigned int size, int& count) override;
    const IVKAbsInfo* GetABSInfo(int code) const override;
    // A gamepad's state cannot be read: -1.
    int GetState(ControllerState*) override { return -1; }
    void t_OnReceived(const _IVKControllerEvent* event) override;

    void m_PushInputEvent(const _IVKControllerEvent* event);
    bool m_PopInputEvent(_IVKControllerEvent* event);
    int m_GetAvailableInputEventCnt();
    // Events dropped because the ring was full.
    unsigned long m_GetDroppedCount();

private:
    // Pops under a held queue lock.
    bool m_PopLocked(_IVKControllerEvent* event);

    IVKAbsInfo m_abs[kAxisCount];
    _IVKControllerEvent m_ring[kRingSlots];
    int m_write;
    int m_read;
    unsigned long m_dropped;
    bool m_open;
    std::mutex m_queueLock;
    // Signalled on each push and on Close.
    std::condition_variable m_changed;
};

#endif
