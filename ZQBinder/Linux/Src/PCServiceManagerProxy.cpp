#include "PCServiceManagerProxy.h"

#include "PCLog.h"
#include "PCString.h"
#include "PCTime.h"

namespace QZR0400 {

namespace {

const char kSource[] = "ZQBinder/Linux/Src/PCServiceManagerProxy";

int WriteText(PCParcel* parcel, const char* text) {
    return parcel->WriteString(text, static_cast<int>(PCString::Length(text) + 1));
}

}  // namespace

const char* const PIServiceManager::DESCRIPTOR = "zqbinder.os.IServiceManager";
const int PCServiceManagerProxy::RPC_AGENT_TRIES;

PCServiceManagerProxy::PCServiceManagerProxy(PCServiceManager* owner, const PCBinder_SP<PCBinder>& remote)
    : PIProxy<PIServiceManager>(remote), manager(owner) {}

PCBinder_SP<PCBinder> PCServiceManagerProxy::lookUp(int code, const char* name) {
    PCParcel request, reply;
    if (!binder.ptr || WriteText(&request, DESCRIPTOR) != 0 || WriteText(&request, name ? name : "") != 0)
        return PCBinder_SP<PCBinder>();
    if (binder.ptr->Transact(code, &request, &reply) != 0) return PCBinder_SP<PCBinder>();
    return reply.ReadBinder();
}

PCBinder_SP<PCBinder> PCServiceManagerProxy::GetService(const char* name) {
    return lookUp(GET_SERVICE, name);
}

PCBinder_SP<PCBinder> PCServiceManagerProxy::GetServiceWait(const char* name) {
    return lookUp(PCBinder::GET_SERVICE_WAIT_TRANSACTION, name);
}

int PCServiceManagerProxy::resultOf(int code, PCParcel* request) {
    if (!binder.ptr) return PCErrorNumber::DEAD_OBJECT;
    PCParcel reply;
    const int error = binder.ptr->Transact(code, request, &reply);
    if (error != 0) return error;
    int value = 0;
    const int read = reply.ReadInt32(&value);
    return read != 0 ? read : value;
}

int PCServiceManagerProxy::addName(int code, const char* name, const PCBinder_SP<PCBinder>& object,
                                   bool unpublish) {
    PCParcel request;
    int error = WriteText(&request, DESCRIPTOR);
    if (error == 0) error = WriteText(&request, name);
    if (error != 0) return error;
    error = request.WriteBinder(object);
    if (error != PCBinder::SUCCESS) {
        PCLog::_PCAssert_Return_Rel("retStatus == PCBinder::SUCCESS", kSource, __LINE__);
        return error;
    }
    // A remote service's registration is not the object's own: its end
    // tells the driver of no node.
    if (unpublish && object.ptr) object.ptr->published = false;
    return resultOf(code, &request);
}

int PCServiceManagerProxy::AddService(const char* name, const PCBinder_SP<PCBinder>& object) {
    return addName(ADD_SERVICE, name, object, false);
}

int PCServiceManagerProxy::AddServiceWait(const char* name, const PCBinder_SP<PCBinder>& object) {
    return addName(PCBinder::ADD_SERVICE_WAIT_TRANSACTION, name, object, false);
}

int PCServiceManagerProxy::AddRemoteService(const char* name, const PCBinder_SP<PCBinder>& object) {
    return addName(ADD_REMOTE_SERVICE, name, object, true);
}

int PCServiceManagerProxy::RemoveRemoteService(const PCBinder_SP<PCBinder>& object) {
    PCParcel request;
    const int error = request.WriteBinder(object);
    if (error != PCBinder::SUCCESS) {
        PCLog::_PCAssert_Return_Rel("retStatus == PCBinder::SUCCESS", kSource, __LINE__);
        return error;
    }
    if (object.ptr) object.ptr->published = false;
    return resultOf(REMOVE_REMOTE_SERVICE, &request);
}

int PCServiceManagerProxy::DebugTransact(uint32_t command, uint32_t argument) {
    PCParcel request;
    int error = WriteText(&request, DESCRIPTOR);
    if (error == 0) error = request.WriteInt32(static_cast<int>(command));
    if (error == 0) error = request.WriteInt32(static_cast<int>(argument));
    return error != 0 ? error : resultOf(DEBUG_TRANSACT, &request);
}

int PCServiceManagerProxy::RegisterRPCAgent(const PCBinder_SP<PCBinder>& object) {
    PCParcel request;
    const int error = request.WriteBinder(object);
    if (error != PCBinder::SUCCESS) {
        PCLog::_PCAssert_Return_Rel("retStatus == PCBinder::SUCCESS", kSource, __LINE__);
        return error;
    }
    if (!binder.ptr) return PCErrorNumber::DEAD_OBJECT;
    // The manager may not run yet: ask again, but not for ever.
    for (int tries = 0; tries < RPC_AGENT_TRIES; ++tries) {
        if (tries > 0) PCTime::Sleep(100);
        PCParcel reply;
        if (binder.ptr->Transact(REGISTER_RPC_AGENT, &request, &reply) != 0) continue;
        int value = 0;
        const int read = reply.ReadInt32(&value);
        return read != 0 ? read : value;
    }
    return PCErrorNumber::TIMED_OUT;
}

int PCServiceManagerProxy::SyncServiceList(bool flag) {
    PCParcel request;
    const int error = request.WriteBool(flag);
    if (error != 0) {
        PCLog::_PCAssert_Return_Rel("retStatus == PCBinder::SUCCESS", kSource, __LINE__);
        return error;
    }
    if (!binder.ptr) return PCErrorNumber::DEAD_OBJECT;
    PCParcel reply;
    const int failed = binder.ptr->Transact(SYNC_SERVICE_LIST, &request, &reply);
    if (failed != 0) return failed;
    int value = 0;
    return reply.ReadInt32(&value) == 0 ? value : 0;
}

}  // namespace QZR0400
