#ifndef ZQBINDER_PCBINDERLOG_H
#define ZQBINDER_PCBINDERLOG_H

#include <cstdint>

// The process's binder log settings and transaction-failure flag. Plain
// words: the debug thread and the debug menu write them, readers take
// whatever is there.
class PCBinderLog {
public:
    static const uint32_t kModuleLimit = 0x8000;  // masks stay below
    static const uint32_t kMaxLevel = 3;
    static const uint32_t kMaxVerbosity = 7;

    // Stores all three only when each is valid; otherwise nothing changes.
    static void SetLevel(uint32_t module, uint32_t level, uint32_t verbosity);
    static void GetModule(uint32_t* module);
    static void GetLevel(uint32_t* level);
    static void GetVerbosity(uint32_t* verbosity);
    static void GetLevel(uint32_t* module, uint32_t* level, uint32_t* verbosity);
    static void SetZQBinderFailFlag(bool flag);
    static void GetZQBinderFailFlag(bool* flag);
    static bool IsValid(uint32_t module, uint32_t level, uint32_t verbosity) {
        return module < kModuleLimit && level <= kMaxLevel && verbosity <= kMaxVerbosity;
    }
};

#endif
