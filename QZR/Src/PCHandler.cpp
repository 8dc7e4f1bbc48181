#include "PCHandler.h"

#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <new>
#include <vector>

#include "PCArchive.h"
#include "PCError.h"
#include "PCIPCThreadState.h"
#include "PCTask.h"
#include "QZRMain.h"

const unsigned int PCHandler::CREATED_MARKER;

namespace QZR0400 {

int PCHandlerNative::Create(PCTask* task) {
    m_pTask = task;
    m_created = PCHandler::CREATED_MARKER;
    return 1;
}

bool PCHandlerNative::FlagCreate() {
    return m_created.load() == PCHandler::CREATED_MARKER;
}

void PCHandlerNative::Destroy() {
    m_created = 0;
    PCTask* task = m_pTask.load();
    if (!task) return;
    unsigned int removed;
    task->PCQueue::Delete(m_pOwner, &removed);
}

bool PCHandlerNative::SendMsg(PCHandlerEventWrapper* wrapper, bool) {
    PTEvent event{};
    event.handler = m_pOwner;
    event.sender = wrapper->sender;
    event.type = wrapper->type;
    event.paramForm = wrapper->paramForm;
    if (wrapper->paramForm == 1) {
        event.param1 = wrapper->word4;
        event.param2 = static_cast<long>(wrapper->word1);
        event.param3 = static_cast<long>(wrapper->word2);
        event.param4 = static_cast<long>(wrapper->word3);
    } else {
        event.param1 = wrapper->word1;
        event.param2 = static_cast<long>(wrapper->word2);
        event.param3 = static_cast<long>(wrapper->word3);
        event.param4 = static_cast<long>(wrapper->word4);
    }
    return PCTask::SendLocal(&event, wrapper->sync, wrapper->priority) != 0;
}

namespace {

std::mutex s_allowedLock;
std::vector<uid_t> s_allowedUsers;

// Who may send events here: this process's user, root and the users the
// program allowed.
bool CallerAllowed() {
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (!state) return false;
    const uid_t caller = static_cast<uid_t>(state->getCallingUid());
    if (caller == 0 || caller == geteuid()) return true;
    std::lock_guard<std::mutex> hold(s_allowedLock);
    return std::count(s_allowedUsers.begin(), s_allowedUsers.end(), caller) > 0;
}

int Refuse(PCParcel* reply, int error) {
    const int status = reply->WriteBool(false);
    reply->WriteInt32(error);
    return status;
}

}  // namespace

void PCHandlerNative::AllowUser(uid_t uid) {
    std::lock_guard<std::mutex> hold(s_allowedLock);
    if (!std::count(s_allowedUsers.begin(), s_allowedUsers.end(), uid)) s_allowedUsers.push_back(uid);
}

int PCHandlerNative::t_OnTransact(int code, PCParcel* data, PCParcel* reply) {
    if (code != 0) return 0;
    if (!CallerAllowed()) return Refuse(reply, PCErrorNumber::PERMISSION_DENIED);
    PCHandlerEventWrapper wrapper{};
    int type, form, sender;
    int status = data->ReadInt32(&type);
    if (!status) status = data->ReadInt32(&form);
    if (!status) status = data->ReadInt32(&sender);
    if (!status) status = data->ReadBool(&wrapper.sync);
    if (!status) status = data->ReadBool(&wrapper.priority);
    if (status) return status;
    // Library events (exit, user, ping, clear-queue) carry semaphores and
    // tasks of the receiving process: never from outside.
    if (static_cast<unsigned int>(type) <= PCTask::EVENT_CLEAR_QUEUE || (form != 0 && form != 1))
        return Refuse(reply, PCErrorNumber::BAD_TYPE);
    wrapper.type = static_cast<unsigned int>(type);
    wrapper.paramForm = static_cast<unsigned int>(form);
    wrapper.sender = sender;
    int words[4] = {};
    for (int i = 0; i < (form == 0 ? 4 : 3) && !status; ++i) status = data->ReadInt32(&words[i]);
    if (status) return status;
    wrapper.word1 = static_cast<unsigned long>(static_cast<long>(words[0]));
    wrapper.word2 = static_cast<unsigned long>(static_cast<long>(words[1]));
    wrapper.word3 = static_cast<unsigned long>(static_cast<long>(words[2]));
    wrapper.word4 = static_cast<unsigned long>(static_cast<long>(words[3]));
    PCArchive* archive = nullptr;
    if (form == 1) {
        archive = new (std::nothrow) PCArchive;
        if (!archive) return PCErrorNumber::NO_MEMORY;
        status = archive->parcel.CopyFromCur(data);
        if (status) {
            delete archive;
            return status;
        }
        archive->parcel.SetDataPosition(0);
        wrapper.word4 = reinterpret_cast<unsigned long>(archive);
    }
    const bool delivered = SendMsg(&wrapper, false);
    status = reply->WriteBool(delivered);
    if (!delivered) {
        reply->WriteInt32(PCError::Num());
        delete archive;  // a queued event owns it otherwise
    }
    return status;
}

bool PCHandlerProxy::SendMsg(PCHandlerEventWrapper* wrapper, bool async) {
    PCParcel request;
    int error = request.WriteInt32(static_cast<int>(wrapper->type));
    if (!error) error = request.WriteInt32(static_cast<int>(wrapper->paramForm));
    if (!error) error = request.WriteInt32(static_cast<int>(wrapper->sender));
    if (!error) error = request.WriteBool(wrapper->sync);
    if (!error) error = request.WriteBool(wrapper->priority);
    if (!error && wrapper->paramForm == 0) {
        for (unsigned long word : {wrapper->word1, wrapper->word2, wrapper->word3, wrapper->word4})
            if (!error) error = request.WriteInt32(static_cast<int>(word));
    } else if (!error && wrapper->paramForm == 1) {
        for (unsigned long word : {wrapper->word1, wrapper->word2, wrapper->word3})
            if (!error) error = request.WriteInt32(static_cast<int>(word));
        PCArchive* archive = reinterpret_cast<PCArchive*>(wrapper->word4);
        if (!error && archive) {
            error = request.Append(&archive->parcel);
            if (!g_single && archive->parcel.IsEncryptRequested()) request.SetSecure();
        }
    }
    if (!error && !binder.ptr) error = PCErrorNumber::DEAD_OBJECT;
    bool result = false;
    if (!error && async) {
        error = binder.ptr->TransactAsync(0, &request);
        result = error == 0;
    } else if (!error) {
        PCParcel reply;
        error = binder.ptr->Transact(0, &request, &reply);
        if (!error) error = reply.ReadBool(&result);
        if (!error && !result) error = reply.ReadInt32();
    }
    if (!result) PCError::Set(error, 0);
    return result;
}

}  // namespace QZR0400

PCHandler::PCHandler() : m_created(0), m_pImpl(new (std::nothrow) QZR0400::PCHandlerNative(this)) {}

PCHandler::PCHandler(const QZR0400::PCBinder_SP<QZR0400::PCBinder>& binder)
    : m_created(0), m_pImpl(new (std::nothrow) QZR0400::PCHandlerProxy(binder, this)) {}

PCHandler::~PCHandler() {
    delete m_pImpl;
}

QZR0400::PCBinder_SP<QZR0400::PCBinder> PCHandler::AsBinder() {
    return m_pImpl ? m_pImpl->AsBinder() : QZR0400::PCBinder_SP<QZR0400::PCBinder>();
}

int PCHandler::t_OnEvent(const PTEvent*) {
    return 1;
}

void PCHandler::Destroy() {
    m_created = 0;
    if (m_pImpl) m_pImpl->Destroy();
}

PCTask* PCHandler::Task() {
    return m_pImpl ? m_pImpl->Task() : nullptr;
}

int PCHandler::Create(PCTask* task) {
    m_created = CREATED_MARKER;
    return m_pImpl ? m_pImpl->Create(task) : 0;
}

bool PCHandler::FlagCreate() {
    return m_created.load() == CREATED_MARKER && m_pImpl && m_pImpl->FlagCreate();
}
