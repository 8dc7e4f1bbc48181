#ifndef ZQBINDER_PCSERVICEMANAGERPROXY_H
#define ZQBINDER_PCSERVICEMANAGERPROXY_H

#include "PIServiceManager.h"

namespace QZR0400 {

class PCServiceManager;

// Each call is one synchronous transaction on handle 0.
class PCServiceManagerProxy : public PIProxy<PIServiceManager> {
public:
    // Tries of RegisterRPCAgent, 100 ms apart, before it gives up.
    static const int RPC_AGENT_TRIES = 50;

    PCServiceManagerProxy(PCServiceManager* owner, const PCBinder_SP<PCBinder>& binder);

    bool Create() override { return true; }
    bool FlagCreate() override { return true; }
    void Destroy() override {}
    PCBinder_SP<PCBinder> GetService(const char* name) override;
    int AddService(const char* name, const PCBinder_SP<PCBinder>& binder) override;
    PCBinder_SP<PCBinder> GetServiceWait(const char* name) override;
    int AddServiceWait(const char* name, const PCBinder_SP<PCBinder>& binder) override;
    int DebugTransact(uint32_t command, uint32_t argument) override;
    // TIMED_OUT when the manager does not answer within its tries.
    virtual int RegisterRPCAgent(const PCBinder_SP<PCBinder>& binder);
    virtual int AddRemoteService(const char* name, const PCBinder_SP<PCBinder>& binder);
    virtual int RemoveRemoteService(const PCBinder_SP<PCBinder>& binder);
    virtual int SyncServiceList(bool flag);

    PCServiceManager* manager;

private:
    PCBinder_SP<PCBinder> lookUp(int code, const char* name);
    int addName(int code, const char* name, const PCBinder_SP<PCBinder>& binder, bool unpublish);
    // The transaction's error, the reply's read error, or its Int32.
    int resultOf(int code, PCParcel* request);
};

}  // namespace QZR0400

#endif
