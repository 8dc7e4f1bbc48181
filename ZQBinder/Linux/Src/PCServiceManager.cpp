#include "PCServiceManager.h"

#include <new>

#include "PCLog.h"
#include "PCString.h"
#include "QZRMain.h"

namespace QZR0400 {

namespace {

const char kSource[] = "ZQBinder/Linux/Src/PCServiceManager";

}  // namespace

PCServiceManager* PCServiceManager::g_serviceManager = nullptr;

void PCServiceManager::SVMInitialize() {
    if (g_serviceManager) return;
    PCBinder* handle0 = new (std::nothrow) PCBinder(0);
    if (!handle0) return;
    PCBinder_SP<PCBinder> reference(handle0);
    g_serviceManager = new (std::nothrow) PCServiceManager(reference);
    if (g_serviceManager && !g_serviceManager->proxy) {
        delete g_serviceManager;
        g_serviceManager = nullptr;
    }
}

PCServiceManager* PCServiceManager::DefaultServiceManager() {
    return g_single ? nullptr : g_serviceManager;
}

PCServiceManager::PCServiceManager(const PCBinder_SP<PCBinder>& binder)
    : proxy(new (std::nothrow) PCServiceManagerProxy(this, binder)) {}

PCServiceManager::~PCServiceManager() {
    delete proxy;
}

PCBinder_SP<PCBinder> PCServiceManager::AsBinder() {
    return proxy ? proxy->AsBinder() : PCBinder_SP<PCBinder>();
}

int PCServiceManager::RegisterRPCAgent(const PCBinder_SP<PCBinder>& binder) {
    return proxy->RegisterRPCAgent(binder);
}
int PCServiceManager::AddRemoteService(const char* name, const PCBinder_SP<PCBinder>& binder) {
    return proxy->AddRemoteService(name, binder);
}
int PCServiceManager::RemoveRemoteService(const PCBinder_SP<PCBinder>& binder) {
    return proxy->RemoveRemoteService(binder);
}
int PCServiceManager::SyncServiceList(bool flag) {
    return proxy->SyncServiceList(flag);
}
bool PCServiceManager::Create() {
    return proxy->Create();
}
bool PCServiceManager::FlagCreate() {
    return proxy->FlagCreate();
}
void PCServiceManager::Destroy() {
    proxy->Destroy();
}
PCBinder_SP<PCBinder> PCServiceManager::GetService(const char* name) {
    return proxy->GetService(name);
}
PCBinder_SP<PCBinder> PCServiceManager::GetServiceWait(const char* name) {
    return proxy->GetServiceWait(name);
}
int PCServiceManager::DebugTransact(uint32_t command, uint32_t argument) {
    return proxy->DebugTransact(command, argument);
}

bool PCServiceManager::mayAdd(const char* name, const PCBinder_SP<PCBinder>& binder, int* error) {
    if (!binder.ptr || !binder.ptr->IsNative()) {
        PCLog::_PCAssert_Return_Rel("pBinder->IsNative()", kSource, __LINE__);
        *error = PCErrorNumber::INVALID_OPERATION;
        return false;
    }
    if (!name || PCString::Length(name) == 0) {
        PCLog::_PCAssert_Return_Rel("name != NULL && PCString::Length(name)!= 0", kSource, __LINE__);
        *error = PCErrorNumber::NAME_NOT_FOUND;
        return false;
    }
    return true;
}

int PCServiceManager::AddService(const char* name, const PCBinder_SP<PCBinder>& binder) {
    int error = 0;
    return mayAdd(name, binder, &error) ? proxy->AddService(name, binder) : error;
}

int PCServiceManager::AddServiceWait(const char* name, const PCBinder_SP<PCBinder>& binder) {
    int error = 0;
    return mayAdd(name, binder, &error) ? proxy->AddServiceWait(name, binder) : error;
}

}  // namespace QZR0400
