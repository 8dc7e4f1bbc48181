#ifndef IVK_IVKCONNECTIONMANAGER_H
#define IVK_IVKCONNECTIONMANAGER_H

#include <map>

#include "IVKConnector.h"
#include "IVKDeviceChecker.h"
#include "IVKEventHandler.h"
#include "PCMutex.h"
#include "PCTask.h"

class IVKWatcher;

// The task "ivk_cm" of a module: keeps one connector per device its watcher
// announced and the checker accepted, and forwards the notices to its own
// subscribers (the device manager), synchronously.
class IVKConnectionManager : public PCTask, public IVKEventHandler {
public:
    IVKConnectionManager();
    ~IVKConnectionManager() override;
    // Unsubscribes, ends the task and destroys every connector.
    void Destroy() override;
    int t_OnEvent(const PTEvent* event) override;
    // The default returns 1; 0 fails Create.
    virtual int t_CreateManager();
    virtual void t_DestroyManager();
    // The module's connector for an accepted device; null when none can be made.
    virtual IVKConnector* t_NewConnector(_IVKDetailDevInfo* record) = 0;
    // Events no one else handled; 1.
    virtual int t_ProcessPrivateEvent(const PTEvent* event);

    // IVK_OK, IVK_ERR_CREATE_SEMAPHORE, IVK_ERR_CREATE_TASK or
    // IVK_ERR_CREATE_MANAGER (nothing left made in each case).
    int Create(IVKDeviceChecker* checker, IVKWatcher* watcher);
    // Any thread. The free connector of that device, now occupied; null
    // when there is none or it is occupied.
    IVKConnector* GetConnector(int profileType, const char* uid);
    // Frees an occupied connector, destroying it when its device is gone.
    void ReleaseConnector(IVKConnector* connector);
    bool IsConnected(int profileType, const char* uid);
    // IVK_OK, IVK_ERR_INVALID_PARAM (profile type or order out of range) or
    // IVK_ERR_NOT_FOUND.
    int GetConnectedDeviceInfo(_IVKDevInfo& info, bool& available, int profileType, int order);

protected:
    IVKConnector* t_FindConnector(int profileType, const char* uid);
    IVKConnector* t_FindConnector(int profileType, int order);
    void t_AddConnector(IVKConnector* connector);
    int m_CreateConnector(_IVKDetailDevInfo* record);
    void m_UpdateConnector(IVKConnector* connector, _IVKDetailDevInfo* record);
    void m_DeleteConnector(IVKConnector* connector);
    void m_DestroyConnector(IVKConnector* connector);
    // 1 for the notices 11, 12 and 13, 0 for anything else.
    int m_ProcessEvent(const PTEvent* event);

    IVKDeviceChecker* m_devChecker;
    IVKWatcher* m_watcher;

private:
    void m_Subscribe(bool subscribe);
    void m_PrintConnector(const IVKConnector* connector);

    std::multimap<int, IVKConnector*> m_connectors;
    PCMutex m_connectorLock;
    bool m_created;
};

#endif
