#include "IVKCallbackHandler.h"

#include "IVKLog.h"
#include "IVKTypes.h"

IVKCallbackHandler::~IVKCallbackHandler() {}

int IVKCallbackHandler::Create() {
    IVK_LOG(IVK_LOG_DEBUG, "IVKCallbackHandler::Create");
    m_registry.clear();
    return m_lock.Create() ? IVK_OK : IVK_ERR_CREATE_SEMAPHORE;
}

void IVKCallbackHandler::Destroy() {
    IVK_LOG(IVK_LOG_DEBUG, "IVKCallbackHandler::Destroy");
    if (!m_lock.m_sem.m_pRecord) return;
    {
        PCMutexLock hold(m_lock);
        m_registry.clear();
    }
    m_lock.Destroy();
}

void IVKCallbackHandler::RegisterCallback(IVKCallback* callback) {
    IVK_LOG(IVK_LOG_DEBUG, "IVKCallbackHandler::RegisterCallback");
    if (!callback) return;
    PCMutexLock hold(m_lock);
    const unsigned long key = reinterpret_cast<unsigned long>(callback);
    if (!m_registry.emplace(key, callback).second)
        IVK_LOG(IVK_LOG_INFO, "INFO: Already, [0x%lx] was inserted.", key);
}

void IVKCallbackHandler::UnregisterCallback(IVKCallback* callback) {
    IVK_LOG(IVK_LOG_DEBUG, "IVKCallbackHandler::UnregisterCallback");
    PCMutexLock hold(m_lock);
    m_registry.erase(reinterpret_cast<unsigned long>(callback));
}

void IVKCallbackHandler::ExecuteCallback(int event, void* param1, void* param2, void* param3) {
    PCMutexLock hold(m_lock);
    // Stepping by key, not by iterator: the callback may change the registry.
    for (auto next = m_registry.begin(); next != m_registry.end();) {
        const unsigned long key = next->first;
        IVKCallback* callback = next->second;
        pthread_mutex_lock(&callback->m_mutex);
        callback->OnCallback(event, param1, param2, param3);
        pthread_mutex_unlock(&callback->m_mutex);
        next = m_registry.upper_bound(key);
    }
}
