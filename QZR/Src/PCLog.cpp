#include "PCLog.h"

#include <execinfo.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCTime.h"

bool PCLog::m_IsEnable = true;

namespace {

struct ModuleRow {
    unsigned int id;
    const char* name;
};

const ModuleRow kModules[] = {
    {0x1, "QZR_PCTIME"},
    {0x2, "QZR_PCTASK"},
    {0x4, "QZR_PCQUEUE"},
    {0x8, "QZR_PCTHREAD"},
    {0x10, "QZR_PCFILE"},
    {0x20, "QZR_PCHANDLER"},
    {0x40, "ZQBINDER_PCIPCTHRDSTATE"},
    {0x80, "ZQBINDER_PCBINDER"},
    {0x100, "ZQBINDER_PCPARCEL"},
    {0x200, "ZQBINDER_PCARCHIVE"},
    {0x400, "ZQBINDER_PCBINDERCLIENT"},
    {0x800, "ZQBINDER_PCAGENTTHREAD"},
    {0x1000, "ZQBINDER_PCVIRTUALBINDER"},
    {0x2000, "SERVICEMANAGER"},
    {0x4000, "RPCAGENT"},
    {0x3F, "QZR"},
    {0x1FC0, "ZQBINDER"},
    {0x7FFF, "ALL"},
};

const char kAssertion[] = "Assertion failed: %s (%lu) - %s\n";

[[noreturn]] void ReportAndAbort(const char* expression, const char* file, unsigned long line) {
    PCLog::Print(kAssertion, file, line, expression);
    PCLog::Print("Debug information:\n");
    PCLog::Print("    Posix Thread ID: 0x%08lx\n", static_cast<unsigned long>(pthread_self()));
    char name[16] = "";
    prctl(PR_GET_NAME, name, 0, 0, 0);
    PCLog::Print("    Linux Thread ID:   %8d (%s)\n", PCErrorNumber::GetThreadID(), name);
    PrintBackTrace();
    PCTime::Sleep(100);
    std::abort();
}

}  // namespace

int PCLog::PrintV(const char* format, va_list arguments) {
    if (!m_IsEnable) return 0;
    const int written = std::vfprintf(stdout, format, arguments);
    std::fflush(stdout);
    return written;
}

int PCLog::Print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = PrintV(format, arguments);
    va_end(arguments);
    return written;
}

void PCLog::PrintErrorString(int number) {
    char text[256];
    if (number == -1) {
        std::snprintf(text, sizeof text, "INVALID_ERROR_CODE, Not supported error code\n");
    } else if (number == PCErrorNumber::ERROR_ETC) {
        const int native = PCError::NativeError();
        std::snprintf(text, sizeof text, "errno = %d : %s", native, std::strerror(native));
    } else if (PCErrorNumber::Seterrstr(number, text, sizeof text) < 0) {
        std::snprintf(text, sizeof text, "errno = %d ", number);
    }
    Print("%s", text);
}

int PCLog::GetStringWithModule(unsigned int id, char* buffer) {
    for (const ModuleRow& row : kModules) {
        if (row.id != id) continue;
        std::snprintf(buffer, 50, "%s", row.name);
        return static_cast<int>(std::strlen(buffer));
    }
    return static_cast<int>(id);
}

int PCLog::GetShortFunctionName(const char* name, char* buffer) {
    const size_t length = std::strlen(name);
    if (length >= 25) {
        std::memcpy(buffer, name, 25);
        buffer[25] = '~';
        buffer[26] = 0;
    } else {
        std::memcpy(buffer, name, length + 1);
    }
    return static_cast<int>(length);
}

void PCLog::_PCAssert_Rel(const char* expression, const char* file, unsigned long line, const char*, ...) {
    Print(kAssertion, file, line, expression);
}

void PCLog::_PCAssert_Return_Rel(const char* expression, const char* file, unsigned long line) {
    Print(kAssertion, file, line, expression);
}

void _PCAssert(const char* expression, const char* file, unsigned long line) {
    ReportAndAbort(expression, file, line);
}

void _PCAssert(const char* expression, const char* file, unsigned long line, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    ReportAndAbort(expression, file, line);
}

void PrintBackTrace() {
    PCLog::Print("Call stack:\n");
    void* frames[50];
    const int count = backtrace(frames, 50);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
}
