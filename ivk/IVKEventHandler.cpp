#include "IVKEventHandler.h"

#include "IVKLog.h"
#include "IVKTypes.h"
#include "PCTask.h"
#include "PCTaskList.h"

IVKEventHandler::~IVKEventHandler() {}

int IVKEventHandler::Create() {
    if (!m_subscription.Create(1)) return IVK_ERR_CREATE_SEMAPHORE;
    if (!m_tableLock.Create()) {
        m_subscription.Destroy();
        return IVK_ERR_CREATE_SEMAPHORE;
    }
    m_table.clear();
    return IVK_OK;
}

void IVKEventHandler::Destroy() {
    if (m_tableLock.m_sem.m_pRecord) {
        {
            PCMutexLock hold(m_tableLock);
            m_table.clear();
        }
        m_tableLock.Destroy();
    }
    if (m_subscription.m_pRecord) m_subscription.Destroy();
}

void IVKEventHandler::SubscribeEvent(PTEvent* event) {
    if (!event) return;
    m_subscription.Take();
    if (!m_FindHandler(event)) m_AddHandler(event);
    m_subscription.Give();
}

void IVKEventHandler::UnsubscribeEvent(PTEvent* event) {
    if (!event) return;
    m_subscription.Take();
    m_DeleteHandler(event);
    m_subscription.Give();
}

void IVKEventHandler::SendEvent(unsigned long type, void* param1, void* param2) {
    IVK_TRACE("INFO: SendEvent().");
    m_SendEventFromList(type, param1, param2, false);
}

void IVKEventHandler::SendEventSync(unsigned long type, void* param1, void* param2) {
    IVK_TRACE("INFO: SendEventSync().");
    m_SendEventFromList(type, param1, param2, true);
}

PCHandler* IVKEventHandler::m_FindHandler(PTEvent* event) {
    PCMutexLock hold(m_tableLock);
    const auto range = m_table.equal_range(event->type);
    for (auto entry = range.first; entry != range.second; ++entry)
        if (entry->second == event->handler) return entry->second;
    return nullptr;
}

void IVKEventHandler::m_AddHandler(PTEvent* event) {
    PCMutexLock hold(m_tableLock);
    // A multimap inserts behind the entries of an equal key.
    m_table.emplace(event->type, event->handler);
}

void IVKEventHandler::m_DeleteHandler(PTEvent* event) {
    PCMutexLock hold(m_tableLock);
    const auto range = m_table.equal_range(event->type);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == event->handler) {
            m_table.erase(entry);
            return;
        }
    }
}

void IVKEventHandler::m_PrintEvent(PTEvent* event) {
    if (!event) return;
    IVK_LOG(
        IVK_LOG_DEBUG,
        "\n***** PTEvent Info *************\n  receiver   = 0x%lx\n  type       = %ld\n  param.l[0] = 0x%lx\n"
        "       .l[1] = 0x%lx\n********************************\n\n",
        reinterpret_cast<unsigned long>(event->handler), static_cast<long>(event->type), event->param1,
        static_cast<unsigned long>(event->param2));
}

bool IVKEventHandler::m_IsLiveTask(const PCHandler* handler) {
    PCList* tasks = PCTaskList::m_pTaskList;
    if (!tasks) return false;
    PCMutexLock hold(*tasks);
    for (const PCList::PTNode* node = tasks->m_first; node; node = node->next) {
        const PCTask* task = static_cast<const PCTask*>(node->data);
        if (static_cast<const PCHandler*>(task) == handler) return true;
    }
    return false;
}

void IVKEventHandler::m_SendEventFromList(unsigned long type, void* param1, void* param2, bool sync) {
    PCMutexLock hold(m_tableLock);
    const auto range = m_table.equal_range(type);
    for (auto entry = range.first; entry != range.second;) {
        PCHandler* receiver = entry->second;
        if (!m_IsLiveTask(receiver)) {
            IVK_LOG(IVK_LOG_INFO, "INFO: Maybe event handler was destroyed, already. Receiver = [0x%lx]\n",
                    reinterpret_cast<unsigned long>(receiver));
            entry = m_table.erase(entry);
            continue;
        }
        PTEvent event{};
        event.handler = receiver;
        event.type = type;
        event.param1 = reinterpret_cast<unsigned long>(param1);
        event.param2 = reinterpret_cast<long>(param2);
        if (!PCTask::Send(&event, sync, false)) {
            if (sync)
                IVK_LOG(IVK_LOG_ERROR, "ERROR: PCTask::Send() with Sync. Receiver = [0x%lx], Type = [%ld]",
                        reinterpret_cast<unsigned long>(receiver), static_cast<long>(type));
            else
                IVK_LOG(IVK_LOG_ERROR, "ERROR: PCTask::Send(). Receiver = [0x%lx], Type = [%ld]",
                        reinterpret_cast<unsigned long>(receiver), static_cast<long>(type));
        }
        ++entry;
    }
}
