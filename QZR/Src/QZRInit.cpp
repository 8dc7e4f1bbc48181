// Start and stop of the library's shared services, in their fixed order.
#include <new>

#include "PCAlarm.h"
#include "PCCryptography.h"
#include "PCLog.h"
#include "PCMath.h"
#include "PCProcessState.h"
#include "PCRealDebug.h"
#include "PCSyncDet.h"
#include "PCTaskList.h"
#include "QZRMain.h"

int gArgc = 0;
char** gArgv = nullptr;
bool g_single = true;

bool QZR_Initialize() {
    PCMath::Initialize();
    PCSyncDet::Create();
    if (!PCTaskList::m_pTaskList) PCTaskList::m_pTaskList = new (std::nothrow) PCList;
    if (PCTaskList::m_pTaskList && !PCTaskList::FlagInitialize()) PCTaskList::m_pTaskList->Create();
    const bool bRet = PCAlarm::Initialize() != 0;
    if (!bRet) PCLog::_PCAssert_Return_Rel("bRet", "QZR/Src/Main", 88);
    // Multi-process mode: the IPC process state and its pool threads.
    if (!g_single) {
        if (QZR0400::PCProcessState* process = QZR0400::PCProcessState::Create()) process->StartThreadPool();
    }
    PCRealDebug::Initialize();
    return bRet;
}

void QZR_Finalize() {
    PCRealDebug::Finalize();
    if (!PCAlarm::Finalize()) PCLog::_PCAssert_Return_Rel("bRet", "QZR/Src/Main", 105);
    if (PCTaskList::m_pTaskList) {
        PCTaskList::m_pTaskList->Destroy();
        delete PCTaskList::m_pTaskList;
        PCTaskList::m_pTaskList = nullptr;
    }
    if (PCSyncDet::FlagCreate()) PCSyncDet::Destroy();
    if (!g_single) QZR0400::PCCryptography::Finalize();
    PCMath::Finalize();
}
