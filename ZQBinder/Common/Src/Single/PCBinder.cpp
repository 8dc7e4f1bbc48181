#include "PCBinder.h"

#include <string>
#include <typeinfo>

#include <pthread.h>

#include "PCIPCThreadState.h"
#include "PCLog.h"
#include "PCParcel.h"
#include "QZRMain.h"

namespace QZR0400 {

namespace {

// The registry of live local binders: an intrusive list (no allocation, so
// registering never fails) under its own lock; ids run from 1 and, once the
// counter has wrapped, skip those in use.
pthread_mutex_t s_registryLock = PTHREAD_MUTEX_INITIALIZER;
PCBinder* s_firstLocal = nullptr;
unsigned int s_lastId = 0;
bool s_wrapped = false;

}  // namespace

const int PCBinder::SUCCESS;
const int PCBinder::DISPOSE_TRANSACTION;
const int PCBinder::GET_SERVICE_WAIT_TRANSACTION;
const int PCBinder::ADD_SERVICE_WAIT_TRANSACTION;
const int PCBinder::REFUSED_TRANSACTION;

void PCCounterHolder::Inc() {
    PCMutexLock hold(*this);
    ++count;
}

bool PCCounterHolder::Dec() {
    PCMutexLock hold(*this);
    return count-- == 1;
}

PCBinder::PCBinder() : isNative(true), handle(-1) {
    mutex.Create();
    pthread_mutex_lock(&s_registryLock);
    do {
        if (++s_lastId == 0) {
            s_lastId = 1;
            s_wrapped = true;
        }
    } while (s_wrapped && FindRegistered(s_lastId));
    m_localId = s_lastId;
    m_nextLocal = s_firstLocal;
    if (s_firstLocal) s_firstLocal->m_prevLocal = this;
    s_firstLocal = this;
    pthread_mutex_unlock(&s_registryLock);
}

PCBinder::PCBinder(int remoteHandle) : isNative(false), handle(remoteHandle) {
    // The weak driver reference on the handle belongs to the IPC thread
    // state, which a process without the driver does not have.
    mutex.Create();
}

PCBinder::~PCBinder() {
    mutex.Destroy();
    if (isNative) {
        pthread_mutex_lock(&s_registryLock);
        if (m_prevLocal)
            m_prevLocal->m_nextLocal = m_nextLocal;
        else
            s_firstLocal = m_nextLocal;
        if (m_nextLocal) m_nextLocal->m_prevLocal = m_prevLocal;
        pthread_mutex_unlock(&s_registryLock);
    }
    autoDelete = false;
}

PCBinder* PCBinder::FindRegistered(unsigned int id) {
    for (PCBinder* binder = s_firstLocal; binder; binder = binder->m_nextLocal)
        if (binder->m_localId == id) return binder;
    return nullptr;
}

PCBinder* PCBinder::FindLocal(unsigned int id) {
    pthread_mutex_lock(&s_registryLock);
    PCBinder* found = FindRegistered(id);
    pthread_mutex_unlock(&s_registryLock);
    return found;
}

std::string PCBinder::TypeNameOf(unsigned int id) {
    // Under the registry's lock: the binder cannot leave the registry, so
    // its dynamic type is read from a live object.
    pthread_mutex_lock(&s_registryLock);
    PCBinder* found = id ? FindRegistered(id) : nullptr;
    std::string name = found ? typeid(*found).name() : "";
    pthread_mutex_unlock(&s_registryLock);
    return name;
}

int PCBinder::t_OnTransact(int, PCParcel*, PCParcel*) {
    return UNKNOWN_TRANSACTION;
}

int PCBinder::t_OnDispose() {
    return UNKNOWN_TRANSACTION;
}

int PCBinder::OnTransact(int code, PCParcel* data, PCParcel* reply) {
    if (code == DISPOSE_TRANSACTION) return t_OnDispose();
    if (code == REFUSED_TRANSACTION) return UNKNOWN_TRANSACTION;
    return t_OnTransact(code, data, reply);
}

int PCBinder::TransactNative(int code, PCParcel& data, PCParcel* reply) {
    data.SetDataPosition(0);
    const int result = OnTransact(code, &data, reply);
    if (reply) reply->SetDataPosition(0);
    return result;
}

int PCBinder::Transact(int code, PCParcel* data, PCParcel* reply) {
    return RemoteTransact(code, data, reply, false);
}

int PCBinder::TransactAsync(int code, PCParcel* data) {
    return RemoteTransact(code, data, nullptr, true);
}

int PCBinder::RemoteTransact(int code, PCParcel* data, PCParcel* reply, bool oneWay) {
    if (g_single) return NO_MULTI_PROCESS;
    if (IsNative()) {
        PCLog::_PCAssert_Return_Rel("!IsNative()", "ZQBinder/Common/Src/Single/PCBinder", __LINE__);
        return INVALID_OPERATION;
    }
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (!state) return NO_INIT;
    const uint32_t flags = oneWay ? ZQBINDER_FLAG_ONE_WAY : 0;
    PCParcel empty;
    PCParcel header;
    const PCParcel* wire = &empty;
    if (data) {
        const int error = PrepareOutgoing(*data, header, &wire);
        if (error) {
            if (reply) reply->SetError(error);
            return error;
        }
    }
    return state->transact(handle, static_cast<uint32_t>(code), *wire, reply, flags);
}

int PCBinder::createSharedMemParcel(PCParcel* header, PCParcel* large) {
    const int fd = header->createShmMemory(large->DataSize());
    if (fd < 0) return NO_MEMORY;
    int error = header->WriteFileDescriptor(fd);
    if (!error) error = header->WriteInt32(static_cast<int>(large->DataSize()));
    if (!error) error = header->WriteInt32(0);
    if (!error) error = header->ipcCopyToMemoryBase(large);
    if (!error) error = header->ipcCopyFlatObjects(large);
    return error;
}

int PCBinder::PrepareOutgoing(PCParcel& data, PCParcel& header, const PCParcel** wire) {
    *wire = &data;
    if (data.ErrorCheck()) return 0;  // refused before the driver, as it is
    if (data.IsEncryptRequested() && !data.IsEncrypted() && data.DataSize() > 0) {
        const int error = data.EncryptParcel();
        if (error) return error;
    }
    if (data.DataSize() <= PCParcel::DIRECT_LIMIT) return 0;
    const int error = createSharedMemParcel(&header, &data);
    if (error) return error;
    *wire = &header;
    return 0;
}

}  // namespace QZR0400
