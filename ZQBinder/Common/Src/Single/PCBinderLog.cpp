#include "PCBinderLog.h"

#include <atomic>

namespace {

// Relaxed atomics: the settings are independent words that any thread may
// read while the debug thread writes.
std::atomic<uint32_t> s_module{0};
std::atomic<uint32_t> s_level{3};
std::atomic<uint32_t> s_verbosity{0};
std::atomic<bool> s_failFlag{false};

}  // namespace

void PCBinderLog::SetLevel(uint32_t module, uint32_t level, uint32_t verbosity) {
    if (!IsValid(module, level, verbosity)) return;
    s_module = module;
    s_level = level;
    s_verbosity = verbosity;
}

void PCBinderLog::GetModule(uint32_t* module) {
    if (module) *module = s_module;
}

void PCBinderLog::GetLevel(uint32_t* level) {
    if (level) *level = s_level;
}

void PCBinderLog::GetVerbosity(uint32_t* verbosity) {
    if (verbosity) *verbosity = s_verbosity;
}

void PCBinderLog::GetLevel(uint32_t* module, uint32_t* level, uint32_t* verbosity) {
    GetModule(module);
    GetLevel(level);
    GetVerbosity(verbosity);
}

void PCBinderLog::SetZQBinderFailFlag(bool flag) {
    s_failFlag = flag;
}

void PCBinderLog::GetZQBinderFailFlag(bool* flag) {
    if (flag) *flag = s_failFlag;
}
