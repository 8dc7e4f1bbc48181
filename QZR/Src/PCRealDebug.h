#ifndef QZR_PCREALDEBUG_H
#define QZR_PCREALDEBUG_H

#include "PCMutex.h"

class PCDebugThread;

// The level-filtered debug printer. Its print functions read the levels
// without the lock (concurrent prints may share or skip a line number);
// the setters need Initialize to have run.
class PCRealDebug {
public:
    // Creates the debug mutex; in single-process mode sets the debug
    // version to 1 and returns the mutex's creation result; otherwise
    // loads the driver's version and starts the debug thread (its Create).
    static int Initialize();
    static void Finalize();
    static bool IsInitialized();
    // Stores both levels when upper is at least lower.
    static void SetLevel(unsigned long lower, unsigned long upper);
    // "%lu (%lu): " and the message cut to 255 characters, when lower <=
    // level <= upper; no newline.
    static void Print(unsigned long level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "%lu (0): ", the message cut to 255 characters and a newline, when
    // the lower level is 0.
    static void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Stored for the library's users when n is 0 or more; -1 until set.
    static void SetScreenNumberToDumpBuffer(int n);
    static int ScreenNumberToDumpBuffer();
    // The interactive debug menu on standard input, until 99; 99.
    static int StartDebug();

    static PCMutex* m_pRealDebug_sync;
    // The debug menu's version: 1 in single-process mode; in multi-process
    // mode the driver's.
    static int m_debugVersion;
    static PCDebugThread* m_pDebugThread;
};

#endif
