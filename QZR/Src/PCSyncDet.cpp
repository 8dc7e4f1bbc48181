#include "PCSyncDet.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "PCLog.h"
#include "PCTask.h"
#include "PCTime.h"

PCSyncDet::PTSyncDetInfo* PCSyncDet::m_arrPCSyncDet = nullptr;
PCMutex* PCSyncDet::m_pLock = nullptr;

int PCSyncDet::Create() {
    if (m_arrPCSyncDet) return 1;
    PCMutex* lock = new (std::nothrow) PCMutex;
    if (!lock) return 0;
    if (!lock->Create()) {
        delete lock;
        return 0;
    }
    PTSyncDetInfo* table = new (std::nothrow) PTSyncDetInfo[SLOT_COUNT];
    if (!table) {
        lock->Destroy();
        delete lock;
        return 0;
    }
    std::memset(static_cast<void*>(table), 0, sizeof(PTSyncDetInfo) * SLOT_COUNT);
    m_pLock = lock;
    m_arrPCSyncDet = table;
    return 1;
}

bool PCSyncDet::FlagCreate() {
    return m_arrPCSyncDet != nullptr;
}

void PCSyncDet::Destroy() {
    delete[] m_arrPCSyncDet;
    m_arrPCSyncDet = nullptr;
    if (m_pLock) {
        m_pLock->Destroy();
        delete m_pLock;
        m_pLock = nullptr;
    }
}

int PCSyncDet::PCTaskSyncMonitoring(pthread_t sender, const PTEvent* event) {
    if (!m_arrPCSyncDet) return -1;
    PTSyncDetInfo info;
    std::memset(&info, 0, sizeof info);
    info.senderHandle = static_cast<unsigned long>(sender);
    info.senderTid = static_cast<int>(gettid());
    if (prctl(PR_GET_NAME, info.senderName, 0, 0, 0) != 0) std::strcpy(info.senderName, "??");
    info.senderName[15] = 0;
    if (PCTask* task = event->handler ? event->handler->Task() : nullptr) {
        info.receiver.receiverHandle = static_cast<unsigned long>(task->m_thread.load());
        std::memcpy(info.receiver.receiverName, task->m_name, sizeof info.receiver.receiverName);
        info.receiver.receiverName[15] = 0;
    }
    return Add(&info);
}

namespace {

// Whole milliseconds the sender has waited by tick now: its record's tick is
// the next whole millisecond after it began, so now may still be before it.
long WaitedMs(const PCSyncDet::PTSyncDetInfo& slot, unsigned long now) {
    const long waited = static_cast<long>(now - slot.registeredAt);
    return waited > 0 ? waited : 0;
}

}  // namespace

int PCSyncDet::Add(const PTSyncDetInfo* info) {
    if (!m_arrPCSyncDet) return -1;
    PCMutexLock hold(*m_pLock);
    for (int index = 0; index < SLOT_COUNT; ++index) {
        PTSyncDetInfo& slot = m_arrPCSyncDet[index];
        if (slot.inUse) continue;
        slot = *info;
        slot.registeredAt = PCTime::NextTick();
        slot.inUse = 1;
        return index;
    }
    return -1;
}

int PCSyncDet::Remove(int index) {
    if (!m_arrPCSyncDet || index < 0 || index >= SLOT_COUNT) return 0;
    PCMutexLock hold(*m_pLock);
    m_arrPCSyncDet[index].inUse = 0;
    return 0;
}

bool PCSyncDet::FindBlocker(pthread_t handle, PTDataMember* member, unsigned long* waited) {
    if (!m_arrPCSyncDet) return false;
    PCMutexLock hold(*m_pLock);
    for (int index = 0; index < SLOT_COUNT; ++index) {
        const PTSyncDetInfo& slot = m_arrPCSyncDet[index];
        if (!slot.inUse || slot.senderHandle != static_cast<unsigned long>(handle)) continue;
        if (member) *member = slot.receiver;
        if (waited) *waited = static_cast<unsigned long>(WaitedMs(slot, PCTime::Tick()));
        return true;
    }
    return false;
}

void PCSyncDet::DumpBlockers(long minimum) {
    if (!m_arrPCSyncDet) return;
    char rule[85];
    rule[0] = '#';
    std::memset(rule + 1, '=', 82);
    rule[83] = '#';
    rule[84] = 0;
    PCLog::Print("%s\n", rule);
    PCLog::Print("#                  TASK LIST (waiting on PCTask::Send(Sync) )                      #\n");
    PCLog::Print("#Sr.            SENDER                           RECEIVER(PCTask)         WAITTIME #\n");
    PCLog::Print("#No. Name            Tid        PCTask Id    Name             PCTask ID      (ms)  #\n");
    PCLog::Print("%s\n", rule);
    {
        PCMutexLock hold(*m_pLock);
        const unsigned long now = PCTime::Tick();
        int line = 0;
        for (int index = 0; index < SLOT_COUNT; ++index) {
            const PTSyncDetInfo& slot = m_arrPCSyncDet[index];
            if (!slot.inUse) continue;
            const long waited = WaitedMs(slot, now);
            if (minimum >= 1 && waited < minimum) continue;
            PCLog::Print("#%2d %-16s %-10d 0x%08lx   %-16s 0x%08lx  %8ld #\n", ++line, slot.senderName,
                         slot.senderTid, slot.senderHandle, slot.receiver.receiverName,
                         slot.receiver.receiverHandle, waited);
        }
    }
    PCLog::Print("%s\n", rule);
}
