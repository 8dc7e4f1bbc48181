#ifndef ZQBINDER_PCSERVICEMANAGER_H
#define ZQBINDER_PCSERVICEMANAGER_H

#include "PCServiceManagerProxy.h"

namespace QZR0400 {

// The process's service manager client (multi-process mode only).
class PCServiceManager : public PIInterface {
public:
    // Made once by the process state.
    static void SVMInitialize();
    // Null in single-process mode.
    static PCServiceManager* DefaultServiceManager();

    explicit PCServiceManager(const PCBinder_SP<PCBinder>& binder);
    ~PCServiceManager() override;
    PCBinder_SP<PCBinder> AsBinder() override;
    virtual int RegisterRPCAgent(const PCBinder_SP<PCBinder>& binder);
    virtual int AddRemoteService(const char* name, const PCBinder_SP<PCBinder>& binder);
    virtual int RemoveRemoteService(const PCBinder_SP<PCBinder>& binder);
    virtual int SyncServiceList(bool flag);

    bool Create();
    bool FlagCreate();
    void Destroy();
    PCBinder_SP<PCBinder> GetService(const char* name);
    PCBinder_SP<PCBinder> GetServiceWait(const char* name);
    // Only a local binder under a non-empty name.
    int AddService(const char* name, const PCBinder_SP<PCBinder>& binder);
    int AddServiceWait(const char* name, const PCBinder_SP<PCBinder>& binder);
    int DebugTransact(uint32_t command, uint32_t argument);

    PCServiceManagerProxy* proxy;
    static PCServiceManager* g_serviceManager;

private:
    bool mayAdd(const char* name, const PCBinder_SP<PCBinder>& binder, int* error);
};

}  // namespace QZR0400

#endif
