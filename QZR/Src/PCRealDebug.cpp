#include "PCRealDebug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "PCDebugThread.h"
#include "PCLog.h"
#include "QZRMain.h"

PCMutex* PCRealDebug::m_pRealDebug_sync = nullptr;
int PCRealDebug::m_debugVersion = 0;
PCDebugThread* PCRealDebug::m_pDebugThread = nullptr;

namespace {

// Read by the print functions without the lock.
std::atomic<unsigned long> s_lower{0};
std::atomic<unsigned long> s_upper{0};
std::atomic<unsigned long> s_line{0};
int s_screenNumber = -1;

void PrintCut(const char* format, va_list arguments) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    PCLog::Print("%s", text);
}

}  // namespace

int PCRealDebug::Initialize() {
    if (!m_pRealDebug_sync) m_pRealDebug_sync = new (std::nothrow) PCMutex;
    if (!m_pRealDebug_sync) return 0;
    const int created = m_pRealDebug_sync->m_sem.m_pRecord ? 1 : m_pRealDebug_sync->Create();
    if (g_single) {
        // Single-process mode has no driver and no debug thread.
        m_debugVersion = 1;
        PCDebugThread::g_debug_version = 1;
        return created;
    }
    PCDebugThread::LoadDebugVersion();
    m_debugVersion = static_cast<int>(PCDebugThread::g_debug_version);
    if (!m_pDebugThread) m_pDebugThread = new (std::nothrow) PCDebugThread;
    return m_pDebugThread ? m_pDebugThread->Create() : 0;
}

void PCRealDebug::Finalize() {
    if (!g_single && m_pDebugThread) {
        m_pDebugThread->Destroy();
        delete m_pDebugThread;
        m_pDebugThread = nullptr;
    }
    if (!m_pRealDebug_sync) return;
    m_pRealDebug_sync->Destroy();
    delete m_pRealDebug_sync;
    m_pRealDebug_sync = nullptr;
}

bool PCRealDebug::IsInitialized() {
    return m_pRealDebug_sync && m_pRealDebug_sync->m_sem.m_pRecord;
}

void PCRealDebug::SetLevel(unsigned long lower, unsigned long upper) {
    if (upper < lower || !IsInitialized()) return;
    PCMutexLock hold(*m_pRealDebug_sync);
    s_lower = lower;
    s_upper = upper;
}

void PCRealDebug::Print(unsigned long level, const char* format, ...) {
    if (level < s_lower || level > s_upper) return;
    PCLog::Print("%lu (%lu): ", s_line++, level);
    va_list arguments;
    va_start(arguments, format);
    PrintCut(format, arguments);
    va_end(arguments);
}

void PCRealDebug::Print(const char* format, ...) {
    if (s_lower != 0) return;
    PCLog::Print("%lu (0): ", s_line++);
    va_list arguments;
    va_start(arguments, format);
    PrintCut(format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PCRealDebug::SetScreenNumberToDumpBuffer(int n) {
    if (n < 0 || !IsInitialized()) return;
    PCMutexLock hold(*m_pRealDebug_sync);
    s_screenNumber = n;
}

int PCRealDebug::ScreenNumberToDumpBuffer() {
    if (!IsInitialized()) return s_screenNumber;
    PCMutexLock hold(*m_pRealDebug_sync);
    return s_screenNumber;
}

int PCRealDebug::StartDebug() {
    return PCDebugThread::StartDebug();
}
