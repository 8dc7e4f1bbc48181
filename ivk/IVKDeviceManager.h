#ifndef IVK_IVKDEVICEMANAGER_H
#define IVK_IVKDEVICEMANAGER_H

#include <cstdint>
#include <map>

#include "IVKCallbackHandler.h"
#include "IVKConnectionManager.h"
#include "IVKDevice.h"
#include "PCMutex.h"
#include "PCSemaphore.h"
#include "PCTask.h"

// The task "ivk_dm" of a module: turns the connection manager's notices into
// calls of the application's callbacks (on this task's thread), and makes
// and ends the device objects applications use, one per device, shared.
class IVKDeviceManager : public PCTask, public IVKCallbackHandler {
public:
    IVKDeviceManager();
    ~IVKDeviceManager() override;
    // Unsubscribes, ends the task and destroys every device object.
    void Destroy() override;
    int t_OnEvent(const PTEvent* event) override;
    virtual int t_CreateManager();
    virtual void t_DestroyManager();
    // The module's device object on an occupied connector; null when none
    // can be made.
    virtual IVKDevice* t_NewDevice(IVKConnector* connector, int id) = 0;
    virtual int t_ProcessPrivateEvent(const PTEvent* event);

    // IVK_OK, IVK_ERR_CREATE_SEMAPHORE, IVK_ERR_CREATE_TASK or
    // IVK_ERR_CREATE_MANAGER (nothing left made in each case).
    int Create(IVKConnectionManager* connectionManager);

    // Any thread. The device object of uid, shared with earlier callers (one
    // more reference); null when the device is unknown, taken by another
    // profile, or all 32 ids are in use.
    IVKDevice* t_CreateDevice(int profileType, const char* uid);
    // Drops one reference; the last ends the object and frees its connector.
    void t_DestroyDevice(int id);
    IVKDevice* t_FindDevice(int id);
    IVKDevice* t_FindDevice(const char* uid);

    bool IsConnected(int profileType, const char* uid);
    int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int profileType, int order);

protected:
    void m_AddDevice(IVKDevice* device);
    void m_DeleteDevice(int id);
    // The lowest free id, now taken; -1 when all 32 are in use.
    int m_MakeID();
    void m_RemoveID(int id);
    int m_ProcessEvent(const PTEvent* event);

    IVKConnectionManager* m_connectionManager;

private:
    void m_PrintDevice(const IVKDevice* device);

    uint32_t m_idMask;
    std::map<int, IVKDevice*> m_devices;
    PCMutex m_deviceLock;
    // Serialises the making and ending of device objects; taken before the
    // device table's lock.
    PCSemaphore m_creation;
    bool m_created;
};

#endif
