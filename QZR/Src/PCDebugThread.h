#ifndef QZR_PCDEBUGTHREAD_H
#define QZR_PCDEBUGTHREAD_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "PCMutex.h"
#include "PCThread.h"
#include "ZqDriverAbi.h"

// Serves the driver's debug channel of a multi-process program (trace
// levels, the transaction-failure flag, class names of live objects) and
// holds the interactive debug menus, which read numbers from standard input
// and offer entries by the driver's debug version.
class PCDebugThread : public PCThread {
public:
    // Channel commands the driver delivers, and the name reply.
    static const uint32_t CMD_SET_FAIL_FLAG = 0x8004721A;
    static const uint32_t CMD_SET_LEVEL = 0x800C7214;
    static const uint32_t CMD_OBJECT_NAME = 0x800C7218;
    static const uint32_t CMD_NO_WRITE = 0x7216;
    static const uint32_t CMD_END = 0x7217;
    static const uint32_t REPLY_OBJECT_NAME = 0x40046319;
    static const size_t kBufferBytes = 0x80000;
    static const size_t kHangBytes = 16800;  // 100 records of 168 bytes
    static const size_t kFailBytes = 41600;  // 200 records of 208 bytes

    PCDebugThread();
    ~PCDebugThread() override;
    // 1 without doing anything at debug version 0 or in single-process
    // mode; otherwise starts "PCDebugThread": 1, or 0 with the assertion
    // line.
    int Create();
    void t_Main() override;
    // Ends the channel loop (the driver ends its pending wait) and waits
    // for the thread.
    void Destroy() override;

    static int LoadDebugVersion();
    // Passed to the driver only when all three are valid settings.
    static void PropagateLevel(uint32_t module, uint32_t level, uint32_t verbosity);
    static void PropagateZQBinderFailFlag(bool flag);
    static void SetZQBinderFailFlag();
    // A readable class name for a type-name string into out (room bytes,
    // cleared by the caller); its length, 0 when the text has not the
    // expected form or does not fit.
    static size_t DemangleObjname(const char* mangled, char* out, size_t room);
    // What one delivered channel command asks of the next exchange.
    enum Next { RESET, REPLY, NO_WRITE, END, UNCHANGED };
    // Acts on the command in read (count bytes, from its command word); a
    // name reply goes into write (room bytes) with its size.
    static Next HandleCommand(const char* read, size_t count, char* write, size_t room, size_t* writeSize);
    static void Write_BWR_Buffer(QZR0400::zqbinder_dbg_write_read* descriptor, char* write, char* read);
    static void PRINT_DBG_MENU(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints prompt and ": ", reads one line: its unsigned decimal number,
    // 0 for other text, 99 (leave) when the input has ended.
    static unsigned GetCommand(const char* prompt);
    // The main menu's loop; 99.
    static int StartDebug();

    static void PrintDebugMenu();
    static void SetDebugModule();
    static void SetLogLevel();
    static void SetLogVerbosity();
    static void ZQBinderMenu();
    static void ServiceManagerMenu();
    static void RPCAgentMenu();
    static void ShowZQBinderHangThreadInfo();
    static void ShowZQBinderFailThreadInfo();

    static uint32_t g_debug_version;
    static const uint32_t FUNC_StartDebug[3];
    static const uint32_t FUNC_ZQBinderMenu[3];
    static unsigned char* g_zqbinder_hang_data;
    static unsigned char* g_zqbinder_fail_data;

private:
    // Whether the current debug version enables menu number n of a table.
    static bool Enabled(const uint32_t table[3], unsigned n);
    static void StoreLevel(uint32_t module, uint32_t level, uint32_t verbosity);

    std::atomic<bool> m_running;
    bool m_registered;
    PCMutex* m_mutex;
    char* m_write;
    char* m_read;
};

#endif
