#ifndef IVK_IVKMODULEENTRY_H
#define IVK_IVKMODULEENTRY_H

#include "IVKTypes.h"

class IVKWatcher;
class IVKDeviceChecker;
class IVKConnectionManager;
class IVKDeviceManager;

// The pipeline of one module: watcher, device checker, connection manager
// and device manager, made in that order and ended in the reverse one. The
// watcher is made first and started last, so no device is announced before
// both managers have subscribed. Each module says which parts it makes.
class IVKModuleEntry {
public:
    virtual ~IVKModuleEntry() {}
    // IVK_OK or IVK_ERR_CREATE_MANAGER (nothing left made).
    int Create();
    void Destroy();

protected:
    explicit IVKModuleEntry(int watcherNumber) : m_watcherNumber(watcherNumber) {}
    virtual IVKWatcher* t_NewWatcher() = 0;
    virtual IVKDeviceChecker* t_NewDeviceChecker() = 0;
    virtual IVKConnectionManager* t_NewConnectionManager() = 0;
    virtual IVKDeviceManager* t_NewDeviceManager() = 0;
    // After the watcher's creation succeeded.
    virtual void t_WatcherCreated() {}
    // With every part made, before the watcher starts.
    virtual void t_PipelineBuilt() {}
    // After both managers ended, before the checker and the watcher end.
    virtual void t_ManagersDestroyed() {}

    IVKDeviceChecker* m_checker = nullptr;
    IVKConnectionManager* m_connections = nullptr;
    IVKDeviceManager* m_devices = nullptr;
    IVKWatcher* m_watcher = nullptr;
    bool m_flagInit = false;

private:
    int m_CreateWatcher();
    void m_DestroyWatcher();
    void m_StartWatchers();
    int m_CreateDeviceChecker();
    void m_DestroyDeviceChecker();
    int m_CreateConnectionManager();
    void m_DestroyConnectionManager();
    int m_CreateDeviceManager();
    void m_DestroyDeviceManager();

    int m_watcherNumber;
};

#endif
