#include "PCBinderLog.h"

#include <atomic>

namespace {

// Relaxed atomics: the words are independent and only ever shown or
// passed on, but the debug thread writes them while others read.
std::atomic<uint32_t> s_module{0};
std::atomic<uint32_t> s_level{3};
std::atomic<uint32_t> s_verbosity{0};
std::atomic<bool> s_failFlag{false};

template <typename T>
void Store(const std::atomic<T>& from, T* to) {
    if (to) *to = from.load(std::memory_order_relaxed);
}

}  // namespace

void PCBinderLog::SetLevel(uint32_t module, uint32_t level, uint32_t verbosity) {
    if (!IsValid(module, level, verbosity)) return;
    s_module.store(module, std::memory_order_relaxed);
    s_level.store(level, std::memory_order_relaxed);
    s_verbosity.store(verbosity, std::memory_order_relaxed);
}

void PCBinderLog::GetModule(uint32_t* module) {
    Store(s_module, module);
}

void PCBinderLog::GetLevel(uint32_t* level) {
    Store(s_level, level);
}

void PCBinderLog::GetVerbosity(uint32_t* verbosity) {
    Store(s_verbosity, verbosity);
}

void PCBinderLog::GetLevel(uint32_t* module, uint32_t* level, uint32_t* verbosity) {
    GetModule(module);
    GetLevel(level);
    GetVerbosity(verbosity);
}

void PCBinderLog::SetZQBinderFailFlag(bool flag) {
    s_failFlag.store(flag, std::memory_order_relaxed);
}

void PCBinderLog::GetZQBinderFailFlag(bool* flag) {
    Store(s_failFlag, flag);
}
