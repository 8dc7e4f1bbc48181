#include "PCTaskList.h"

#include <cstring>

#include "PCTask.h"

PCList* PCTaskList::m_pTaskList = nullptr;

bool PCTaskList::FlagInitialize() {
    return m_pTaskList && m_pTaskList->m_sem.m_pRecord;
}

int PCTaskList::Find(const char* name) {
    if (!FlagInitialize()) return 0;
    PCMutexLock hold(*m_pTaskList);
    if (!m_pTaskList->Seek(0, 0)) return 0;
    do {
        const PCTask* task = static_cast<const PCTask*>(m_pTaskList->Data());
        if (std::strcmp(task->m_name, name) == 0) return 1;
    } while (m_pTaskList->Seek(1, 1));
    return 0;
}
