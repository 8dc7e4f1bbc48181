#ifndef ZQBINDER_PCBINDERLOG_H
#define ZQBINDER_PCBINDERLOG_H

#include <cstdint>

// The process's binder log settings and its transaction-failure flag: plain
// words, written by the debug thread, read by anyone.
class PCBinderLog {
public:
    PCBinderLog() {}
    ~PCBinderLog() {}

    // Whether the three are settings: the module below 0x8000, the level at
    // most 3 and the verbosity at most 7.
    static bool IsValid(uint32_t module, uint32_t level, uint32_t verbosity) {
        return module < 0x8000 && level <= 3 && verbosity <= 7;
    }
    // Stores all three only when they are valid.
    static void SetLevel(uint32_t module, uint32_t level, uint32_t verbosity);
    static void GetModule(uint32_t* module);
    static void GetLevel(uint32_t* level);
    static void GetVerbosity(uint32_t* verbosity);
    static void GetLevel(uint32_t* module, uint32_t* level, uint32_t* verbosity);
    static void SetZQBinderFailFlag(bool flag);
    static void GetZQBinderFailFlag(bool* flag);
};

#endif
