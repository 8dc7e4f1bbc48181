#ifndef ZQBINDER_PISERVICEMANAGER_H
#define ZQBINDER_PISERVICEMANAGER_H

#include "PIInterface.h"

namespace QZR0400 {

// The service manager's interface: names to binders, through handle 0.
class PIServiceManager : public PIInterface {
public:
    static const char* const DESCRIPTOR;  // "zqbinder.os.IServiceManager"

    static const int GET_SERVICE = 1;
    static const int ADD_SERVICE = 3;
    static const int DEBUG_TRANSACT = 5;
    static const int REGISTER_RPC_AGENT = 64;
    static const int ADD_REMOTE_SERVICE = 65;
    static const int REMOVE_REMOTE_SERVICE = 66;
    static const int SYNC_SERVICE_LIST = 67;

    virtual bool Create() = 0;
    virtual bool FlagCreate() = 0;
    virtual void Destroy() = 0;
    // Empty when the name is unknown or the call failed.
    virtual PCBinder_SP<PCBinder> GetService(const char* name) = 0;
    virtual int AddService(const char* name, const PCBinder_SP<PCBinder>& binder) = 0;
    // Returns once the name is added.
    virtual PCBinder_SP<PCBinder> GetServiceWait(const char* name) = 0;
    virtual int AddServiceWait(const char* name, const PCBinder_SP<PCBinder>& binder) = 0;
    virtual int DebugTransact(uint32_t command, uint32_t argument) = 0;
};

}  // namespace QZR0400

#endif
