#include "CCDebug.h"

#include <cstring>

std::atomic<FILE*> CCDebug::DebugIO{nullptr};
std::atomic<CCDebug*> CCDebug::PrintModule{nullptr};

namespace {

std::mutex& outputLock() {
    static std::mutex lock;
    return lock;
}

std::atomic<unsigned long> frameworkLevel{~0UL};

}  // namespace

CCDebug::~CCDebug() = default;

void CCDebug::Reset() {
    m_level.store(~0UL);
    m_module.store(0);
}

void CCDebug::t_SetDebugLevel(unsigned long level) {
    m_level.store(level);
}

void CCDebug::t_SetDebugModule(unsigned long module) {
    m_module.store(module);
}

void CCDebug::t_AddModule(const char* name, int id) {
    m_name = name;
    m_id = id;
}

void CCDebug::write(const char* format, va_list args, LineEnd end) {
    FILE* out = DebugIO.load();
    if (!out) return;
    char text[4096 + 5];
    const size_t room = 4096;
    const int wanted = std::vsnprintf(text, room + 1, format, args);
    if (wanted < 0) return;
    size_t length = static_cast<size_t>(wanted);
    if (length > room) {
        length = room;
        std::memcpy(text + length, "...", 3);
        length += 3;
    }
    if (end == ADD_LINE_BREAK || (end == END_LINE && (length == 0 || text[length - 1] != '\n')))
        text[length++] = '\n';
    std::lock_guard<std::mutex> hold(outputLock());
    std::fwrite(text, 1, length, out);
    std::fflush(out);
}

CCDebugCommon::~CCDebugCommon() = default;

void CCDebugCommon::t_Print(unsigned long, unsigned long, const char* format, va_list args) {
    write(format, args, ADD_LINE_BREAK);
}

void CCDebugCommon::t_PrintR(unsigned long, unsigned long, const char* format, va_list args) {
    write(format, args, NO_LINE_BREAK);
}

void CCDebugCommon::t_InitModule() {
    t_AddModule("CommonDebug", 1);
}

void CCDebugCommon::t_ShowDebugSubMenu() {}

void CCDebugCommon::t_SelectDebugSubMenu(int) {}

int CCDebugCommon::t_IsCommonModule() {
    return 1;
}

CWCCDebug::~CWCCDebug() = default;

void CWCCDebug::t_Print(unsigned long level, unsigned long, const char* format, va_list args) {
    if (level > frameworkLevel.load() || level > debugLevel()) return;
    // Plug-in lines may or may not end in a line break; each gets one.
    write(format, args, END_LINE);
}

void CWCCDebug::t_PrintR(unsigned long level, unsigned long, const char* format, va_list args) {
    if (level > frameworkLevel.load() || level > debugLevel()) return;
    write(format, args, NO_LINE_BREAK);
}

void CWCCDebug::t_InitModule() {
    t_AddModule("PluginDebug", 2);
}

void CWCCDebug::t_ShowDebugSubMenu() {}

void CWCCDebug::t_SelectDebugSubMenu(int) {}

int CWCCDebug::t_IsCommonModule() {
    return 0;
}

void CWCCDebug::setFrameworkLevel(unsigned long level) {
    frameworkLevel.store(level);
}
