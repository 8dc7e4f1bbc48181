#include "PCDebugThread.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "PCAlarm.h"
#include "PCBinder.h"
#include "PCBinderLog.h"
#include "PCIPCThreadState.h"
#include "PCLog.h"
#include "PCServiceManager.h"
#include "PCTime.h"
#include "QZRMain.h"

using QZR0400::PCIPCThreadState;
using QZR0400::zqbinder_dbg_write_read;

uint32_t PCDebugThread::g_debug_version = 0;
const uint32_t PCDebugThread::FUNC_StartDebug[3] = {0x1, 0x17, 0xFF};
const uint32_t PCDebugThread::FUNC_ZQBinderMenu[3] = {0x0, 0x3, 0x7};
unsigned char* PCDebugThread::g_zqbinder_hang_data = nullptr;
unsigned char* PCDebugThread::g_zqbinder_fail_data = nullptr;

namespace {

const char kSource[] = "QZR/Src/PCDebugThread";
const char kDebugMenuVersion[] = "0400";
// The short name of the second board in the hang and failure tables.
const char kSubBoardName[] = "SUB";
const int kRetryMs = 100;

const char* Line(char c) {
    static char equals[38], dashes[38];
    char* line = c == '=' ? equals : dashes;
    if (!line[0]) {
        std::memset(line, c, 36);
        line[36] = '\n';
    }
    return line;
}

// A text field of a driver record, which need not be terminated.
std::string Field(const unsigned char* record, size_t offset, size_t size) {
    const char* at = reinterpret_cast<const char*>(record + offset);
    return std::string(at, strnlen(at, size));
}

uint32_t Word(const unsigned char* record, size_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

// Every menu opens with a blank line, '=' line, its title and a '-' line,
// and closes with the '=' line, the exit line and the '=' line again.
void MenuTop(const char* title) {
    PCDebugThread::PRINT_DBG_MENU(0, "\n");
    PCDebugThread::PRINT_DBG_MENU(0, "%s", Line('='));
    PCDebugThread::PRINT_DBG_MENU(0, "%s", title);
    PCDebugThread::PRINT_DBG_MENU(0, "%s", Line('-'));
}

void MenuBottom(const char* extra = nullptr) {
    PCDebugThread::PRINT_DBG_MENU(0, "%s", Line('='));
    if (extra) PCDebugThread::PRINT_DBG_MENU(0, "%s", extra);
    PCDebugThread::PRINT_DBG_MENU(0, "  99 : Exit \n");
    PCDebugThread::PRINT_DBG_MENU(0, "%s", Line('='));
}

// A title with one number in it.
std::string Title(const char* format, uint32_t value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

PCDebugThread::PCDebugThread()
    : m_running(false), m_registered(false), m_mutex(nullptr), m_write(nullptr), m_read(nullptr) {}

PCDebugThread::~PCDebugThread() {
    delete[] m_write;
    delete[] m_read;
}

int PCDebugThread::Create() {
    if (g_debug_version == 0 || g_single) return 1;
    m_running = true;
    m_write = new (std::nothrow) char[kBufferBytes];
    m_read = new (std::nothrow) char[kBufferBytes];
    m_mutex = new (std::nothrow) PCMutex;
    if (!m_write || !m_read || !m_mutex || !m_mutex->Create()) {
        PCLog::_PCAssert_Rel("0", kSource, __LINE__, "[QZR|%s|Error] debug thread resources\n", __func__);
        delete m_mutex;
        m_mutex = nullptr;
        m_running = false;
        return 0;
    }
    if (!PCThread::Create("PCDebugThread", 4096)) {
        PCLog::_PCAssert_Rel("0", kSource, __LINE__, "[QZR|%s|Error] thread start\n", __func__);
        m_mutex->Destroy();
        delete m_mutex;
        m_mutex = nullptr;
        m_running = false;
        return 0;
    }
    return 1;
}

void PCDebugThread::Write_BWR_Buffer(zqbinder_dbg_write_read* descriptor, char* write, char* read) {
    if (write) std::memset(write, 0, kBufferBytes);
    std::memset(read, 0, kBufferBytes);
    // The read size asks for the whole buffer.
    *descriptor = zqbinder_dbg_write_read{0, reinterpret_cast<uintptr_t>(write), kBufferBytes,
                                          reinterpret_cast<uintptr_t>(read)};
}

PCDebugThread::Next PCDebugThread::HandleCommand(const char* read, size_t count, char* write, size_t room,
                                                 size_t* writeSize) {
    uint32_t command;
    if (count < 4) return RESET;
    std::memcpy(&command, read, 4);
    read += 4;
    count -= 4;
    uint32_t words[3] = {0, 0, 0};
    switch (command) {
        case CMD_SET_FAIL_FLAG:
            if (count >= 1) PCBinderLog::SetZQBinderFailFlag(read[0] != 0);
            return RESET;
        case CMD_SET_LEVEL:
            if (count >= sizeof words) {
                std::memcpy(words, read, sizeof words);
                PCBinderLog::SetLevel(words[0], words[1], words[2]);
            }
            return RESET;
        case CMD_OBJECT_NAME: {
            if (count < sizeof words) return RESET;
            std::memcpy(words, read, sizeof words);
            // The object is named by its registry id and looked up among the
            // live binders of this process: nothing else is ever read.
            std::string type = QZR0400::PCBinder::TypeNameOf(words[2]);
            if (!type.empty() && type[0] == '*') type.erase(0, 1);
            if (type.empty() || type.size() + 5 > room) return RESET;
            char readable[256] = {};
            const size_t length = DemangleObjname(type.c_str(), readable, sizeof readable);
            const std::string name = length ? std::string(readable, length) : type;
            if (name.size() + 5 > room) return RESET;
            std::memcpy(write, &REPLY_OBJECT_NAME, 4);
            std::memcpy(write + 4, name.c_str(), name.size() + 1);
            *writeSize = name.size() + 5;
            return REPLY;
        }
        case CMD_NO_WRITE:
            return NO_WRITE;
        case CMD_END:
            return END;
        default:
            return UNCHANGED;
    }
}

void PCDebugThread::t_Main() {
    zqbinder_dbg_write_read descriptor;
    Write_BWR_Buffer(&descriptor, m_write, m_read);
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (m_mutex) {
        PCMutexLock hold(*m_mutex);
        if (state && state->SetDebugThread() == 0) m_registered = true;
    }
    while (m_running && state) {
        const int result = state->Dbg_talkWithDriver(&descriptor);
        if (result == -ECONNREFUSED || result == -EBADF || result == -ENODEV) break;  // the driver is gone
        if (result != 0 || descriptor.read_count < 4) {
            // A failing exchange is tried again, never in a tight loop.
            if (result != 0) PCTime::Sleep(kRetryMs);
            Write_BWR_Buffer(&descriptor, m_write, m_read);
            continue;
        }
        const size_t count = descriptor.read_count;
        size_t writeSize = 0;
        const Next next = HandleCommand(m_read, count, m_write, kBufferBytes, &writeSize);
        if (next == END) break;
        if (next == UNCHANGED) {
            // The same buffers again; what was written has gone.
            descriptor.write_size = 0;
            descriptor.read_count = kBufferBytes;
            continue;
        }
        if (next == REPLY) {
            // The name goes out with the next exchange, which waits again.
            std::memset(m_read, 0, kBufferBytes);
            descriptor = zqbinder_dbg_write_read{writeSize, reinterpret_cast<uintptr_t>(m_write),
                                                 kBufferBytes, reinterpret_cast<uintptr_t>(m_read)};
            continue;
        }
        Write_BWR_Buffer(&descriptor, next == NO_WRITE ? nullptr : m_write, m_read);
    }
    m_running = false;
}

void PCDebugThread::Destroy() {
    if (g_debug_version == 0 || g_single || !m_mutex) return;
    m_running = false;
    delete[] g_zqbinder_hang_data;
    g_zqbinder_hang_data = nullptr;
    delete[] g_zqbinder_fail_data;
    g_zqbinder_fail_data = nullptr;
    {
        PCMutexLock hold(*m_mutex);
        if (m_registered) {
            if (PCIPCThreadState* state = PCIPCThreadState::Self()) state->DebugInfoThreadKill();
        }
    }
    PCThread::Destroy();
    m_mutex->Destroy();
    delete m_mutex;
    m_mutex = nullptr;
}

int PCDebugThread::LoadDebugVersion() {
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (!state) {
        g_debug_version = 0;
        return -1;
    }
    return state->GetDebugVersionInfo(&g_debug_version);
}

void PCDebugThread::PropagateLevel(uint32_t module, uint32_t level, uint32_t verbosity) {
    if (!PCBinderLog::IsValid(module, level, verbosity)) return;
    if (PCIPCThreadState* state = PCIPCThreadState::Self())
        state->SetDebugInfoInDriver(module, level, verbosity);
}

void PCDebugThread::PropagateZQBinderFailFlag(bool flag) {
    if (PCIPCThreadState* state = PCIPCThreadState::Self()) state->SetZQBinderFailFlagInDriver(flag);
}

void PCDebugThread::SetZQBinderFailFlag() {
    bool flag = false;
    PCBinderLog::GetZQBinderFailFlag(&flag);
    PCBinderLog::SetZQBinderFailFlag(!flag);
    if (!g_single) PropagateZQBinderFailFlag(!flag);
}

size_t PCDebugThread::DemangleObjname(const char* mangled, char* out, size_t room) {
    size_t length = 0;
    for (const char* at = mangled; *at;) {
        // A length right after 'N' names a scope, "::" follows it; any
        // other length copies its text alone; other characters drop.
        bool scope = false;
        if (*at == 'N') {
            ++at;
            if (!std::isdigit(static_cast<unsigned char>(*at))) return 0;
            scope = true;
        } else if (!std::isdigit(static_cast<unsigned char>(*at))) {
            ++at;
            continue;
        }
        size_t part = 0;
        while (std::isdigit(static_cast<unsigned char>(*at))) {
            part = part * 10 + static_cast<size_t>(*at++ - '0');
            if (part >= room) return 0;
        }
        const size_t add = part + (scope ? 2 : 0);
        if (strnlen(at, part) < part || length + add + 1 > room) return 0;
        std::memcpy(out + length, at, part);
        if (scope) std::memcpy(out + length + part, "::", 2);
        length += add;
        at += part;
    }
    if (room) out[length] = '\0';
    return length;
}

void PCDebugThread::PRINT_DBG_MENU(uint32_t level, const char* format, ...) {
    if (g_debug_version < level) return;
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    PCLog::Print("%s", text);
}

unsigned PCDebugThread::GetCommand(const char* prompt) {
    PRINT_DBG_MENU(0, "%s: ", prompt);
    std::fflush(stdout);
    char line[256];
    if (!std::fgets(line, sizeof line, stdin)) return 99;  // no more input: leave the menus
    if (!std::strchr(line, '\n')) {
        // The rest of an over-long line is no command of its own.
        int c;
        while ((c = std::getchar()) != EOF && c != '\n') {
        }
    }
    unsigned long value = 0;
    const char* at = line;
    while (*at == ' ' || *at == '\t') ++at;
    if (!std::isdigit(static_cast<unsigned char>(*at))) return 0;
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        value = value * 10 + static_cast<unsigned long>(*at - '0');
        if (value > 0xffffffffUL) return 0;
    }
    return static_cast<unsigned>(value);
}

bool PCDebugThread::Enabled(const uint32_t table[3], unsigned n) {
    if (n > 31) return true;  // beyond the masks: each menu's own choices
    const uint32_t mask = table[g_debug_version > 2 ? 2 : g_debug_version];
    return n > 0 && (mask & (1u << (n - 1)));
}

void PCDebugThread::StoreLevel(uint32_t module, uint32_t level, uint32_t verbosity) {
    PCBinderLog::SetLevel(module, level, verbosity);
    if (!g_single) PropagateLevel(module, level, verbosity);
}

void PCDebugThread::PrintDebugMenu() {
    PRINT_DBG_MENU(0, "\n");
    PRINT_DBG_MENU(0, "%s", Line('='));
    PRINT_DBG_MENU(0, "      [ QZR Debug Menu]   \n");
    PRINT_DBG_MENU(0, " #QZR Debug Ver %s #Driver Debug Ver %d \n", kDebugMenuVersion,
                   static_cast<int>(g_debug_version));
    PRINT_DBG_MENU(0, "%s", Line('-'));
    PRINT_DBG_MENU(0, "  1  : PCAlarm List    \n");
    PRINT_DBG_MENU(1, "  2  : Debug(Trace) Message Enable/Disable    \n");
    PRINT_DBG_MENU(1, "  3  : Set Log Level    \n");
    PRINT_DBG_MENU(3, "  4  : PCTask Monitoring    \n");
    if (!g_single) {
        PRINT_DBG_MENU(1, "  5  : ZQBinder    \n");
        PRINT_DBG_MENU(2, "  6  : Service Manager    \n");
        PRINT_DBG_MENU(2, "  7  : RPCAgent    \n");
        PRINT_DBG_MENU(3, "  8  : Enable monitoring PCTask Hang Thread    \n");
    }
    MenuBottom();
}

int PCDebugThread::StartDebug() {
    for (;;) {
        PrintDebugMenu();
        const unsigned choice = GetCommand("DBG> ");
        if (choice <= 31 && !Enabled(FUNC_StartDebug, choice)) {
            PRINT_DBG_MENU(0, "Invalid Command %d OR Disable the feature\n", static_cast<int>(choice));
            continue;
        }
        switch (choice) {
            case 1:
                PCAlarm::PrintAlarms();
                break;
            case 2:
                SetDebugModule();
                break;
            case 3:
                SetLogLevel();
                break;
            case 5:
                ZQBinderMenu();
                break;
            case 6:
                ServiceManagerMenu();
                break;
            case 7:
                RPCAgentMenu();
                break;
            case 8:
                break;
            case 99:
                return 99;
            default:
                PRINT_DBG_MENU(0, "PCRealDebugMenu :    Invalid choice\n");
        }
    }
}

void PCDebugThread::SetDebugModule() {
    static const struct {
        unsigned number;
        const char* line;
        uint32_t bits;
    } items[] = {{2, "  2  : QZR :  PCTime Trace   \n", 0x1},
                 {3, "  3  : QZR :  PCTask Trace   \n", 0x2},
                 {4, "  4  : QZR :  PCQueue   \n", 0x4},
                 {5, "  5  : QZR :  PCThread   \n", 0x8},
                 {6, "  6  : QZR :  PCFile   \n", 0x10},
                 {7, "  7  : QZR :  PCHandler   \n", 0x20},
                 {8, "  8  : ZQBinder :  PCIPCThreadState   \n", 0x40},
                 {9, "  9  : ZQBinder :  PCBinder   \n", 0x80},
                 {10, "  10 : ZQBinder :  PCParcel   \n", 0x100},
                 {11, "  11 : ZQBinder :  PCArchive   \n", 0x200},
                 {12, "  12 : ZQBinder :  PCBinderClient   \n", 0x400},
                 {13, "  13 : ZQBinder :  PCAgentThread   \n", 0x800},
                 {14, "  14 : ZQBinder :  PCVirtualBinder   \n", 0x1000},
                 {15, "  15 : SvcMngr:  Debug Message \n", 0x2000},
                 {16, "  16 : RPCAgent:  Debug Message \n", 0x4000},
                 {66, "  66 : QZR All ON \n", 0x3F},
                 {77, "  77 : ZQBinder All ON    \n", 0x1FC0},
                 {88, "  88 : All ON    \n", 0x7FFF}};
    uint32_t mask = 0;
    PCBinderLog::GetModule(&mask);
    for (;;) {
        uint32_t current = 0;
        PCBinderLog::GetModule(&current);
        MenuTop(Title("      [ Select Print Level: Current Module (0x%x)]]   \n", current).c_str());
        PRINT_DBG_MENU(0, "  1  : All OFF(Default)    \n");
        for (const auto& item : items) PRINT_DBG_MENU(0, "%s", item.line);
        MenuBottom();
        const unsigned choice = GetCommand("DBG> ");
        if (choice == 99) return;
        bool known = choice == 1;
        if (choice == 1) mask = 0;
        for (const auto& item : items)
            if (item.number == choice) {
                mask |= item.bits;
                known = true;
            }
        if (!known) {
            PRINT_DBG_MENU(0, "SetDebugModule : Invalid choice\n");
            continue;
        }
        uint32_t level = 0, verbosity = 0;
        PCBinderLog::GetLevel(&level);
        PCBinderLog::GetVerbosity(&verbosity);
        StoreLevel(mask, level, verbosity);
    }
}

void PCDebugThread::SetLogLevel() {
    uint32_t level = 0;
    PCBinderLog::GetLevel(&level);
    for (;;) {
        uint32_t current = 0;
        PCBinderLog::GetLevel(&current);
        MenuTop(Title("      [ Select Print Level: Current Debug level (0x%x)]]   \n", current).c_str());
        PRINT_DBG_MENU(0, "  1  : All OFF    \n");
        PRINT_DBG_MENU(0, "  2  : PERROR On    \n");
        PRINT_DBG_MENU(0, "  3  : PINFO ON    \n");
        PRINT_DBG_MENU(0, "  4  : All ON    \n");
        MenuBottom("  77 : Select detail log level(Verbosity) \n");
        const unsigned choice = GetCommand("DBG> ");
        if (choice == 99) return;
        if (choice == 77) {
            SetLogVerbosity();
            continue;
        }
        if (choice < 1 || choice > 4) {
            PRINT_DBG_MENU(0, "SetLogLevel : Invalid choice\n");
            continue;
        }
        level = choice == 1 ? 0 : level | (choice == 4 ? 3u : choice - 1);
        uint32_t module = 0, verbosity = 0;
        PCBinderLog::GetModule(&module);
        PCBinderLog::GetVerbosity(&verbosity);
        StoreLevel(module, level, verbosity);
    }
}

void PCDebugThread::SetLogVerbosity() {
    static const uint32_t bits[] = {0, 0, 1, 2, 4, 7};
    uint32_t verbosity = 0;
    PCBinderLog::GetVerbosity(&verbosity);
    for (;;) {
        uint32_t current = 0;
        PCBinderLog::GetVerbosity(&current);
        MenuTop(Title("      [ Debug Level Menu: Set Detail Log format (0x%x)]   \n", current).c_str());
        PRINT_DBG_MENU(0, "  1  : Default Log    \n");
        PRINT_DBG_MENU(0, "  2  : Time info    \n");
        PRINT_DBG_MENU(0, "  3  : Full Function info    \n");
        PRINT_DBG_MENU(0, "  4  : PID/TID     \n");
        PRINT_DBG_MENU(0, "  5  : All On    \n");
        MenuBottom();
        const unsigned choice = GetCommand("DBG> ");
        if (choice == 99) return;
        if (choice < 1 || choice > 5) {
            PRINT_DBG_MENU(0, "SetLogVerbosity : Invalid choice\n");
            continue;
        }
        verbosity = choice == 1 ? 0 : verbosity | bits[choice];
        uint32_t module = 0, level = 0;
        PCBinderLog::GetModule(&module);
        PCBinderLog::GetLevel(&level);
        StoreLevel(module, level, verbosity);
    }
}

void PCDebugThread::ZQBinderMenu() {
    for (;;) {
        bool flag = false;
        PCBinderLog::GetZQBinderFailFlag(&flag);
        MenuTop("      [ ZQBinder menu ]   \n");
        PRINT_DBG_MENU(1, "  1  : Search hang binder Thread    \n");
        PRINT_DBG_MENU(2, "  2  : Show transact fail cases   \n");
        PRINT_DBG_MENU(2, "  3  : Enable/Disable(Toggle) transact fail flag<Currently %s>\n",
                       flag ? "Enabled" : "Disabled");
        MenuBottom();
        const unsigned choice = GetCommand("DBG> ");
        if (choice <= 31 && !Enabled(FUNC_ZQBinderMenu, choice)) continue;
        switch (choice) {
            case 1:
                ShowZQBinderHangThreadInfo();
                break;
            case 2:
                ShowZQBinderFailThreadInfo();
                break;
            case 3:
                SetZQBinderFailFlag();
                break;
            case 99:
                return;
            default:
                PRINT_DBG_MENU(0, "ZQBinderMenu : Invalid choice\n");
        }
    }
}

namespace {

// The service-manager and agent menus: numbered lines, each choice one
// debug request of its group to the service manager.
void DebugRequestMenu(const char* title, const char* const* lines, unsigned count, uint32_t group,
                      const char* invalid) {
    for (;;) {
        MenuTop(("      [ " + std::string(title) + "]   \n").c_str());
        for (unsigned i = 0; i < count; ++i)
            PCDebugThread::PRINT_DBG_MENU(0, "  %u  : %s    \n", i + 1, lines[i]);
        MenuBottom();
        const unsigned choice = PCDebugThread::GetCommand("DBG> ");
        if (choice == 99) return;
        if (choice < 1 || choice > count) {
            PCDebugThread::PRINT_DBG_MENU(0, "%s : Invalid choice\n", invalid);
            continue;
        }
        if (QZR0400::PCServiceManager* manager = QZR0400::PCServiceManager::DefaultServiceManager())
            manager->DebugTransact(group, choice - 1);
    }
}

}  // namespace

void PCDebugThread::ServiceManagerMenu() {
    static const char* const lines[] = {"Is Service manager working ? - Send dummy data",
                                        "Local Service List", "Remote Service List",
                                        "GetServiceWait Service List"};
    DebugRequestMenu("Service Manager Menu", lines, 4, 0x2000, "ServiceManagerMenu");
}

void PCDebugThread::RPCAgentMenu() {
    static const char* const lines[] = {
        "Is RPCAgent working ? - Send dummy data", "Virtual Native Service List",
        "Virtual Native WriteBinder List",         "Virtual Proxy Service List",
        "Virtual Proxy WriteBinder List",          "Client Connection(Active/Free)"};
    DebugRequestMenu("RPCAgent Menu", lines, 6, 0x4000, "RPCAgentMenu");
}

void PCDebugThread::ShowZQBinderHangThreadInfo() {
    if (!g_zqbinder_hang_data) g_zqbinder_hang_data = new (std::nothrow) unsigned char[kHangBytes];
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (!g_zqbinder_hang_data || !state) return;
    std::memset(g_zqbinder_hang_data, 0, kHangBytes);
    const int filled = state->GetBinderHangData(g_zqbinder_hang_data);
    const std::string dashes(139, '-');
    PCLog::Print("%s\n", dashes.c_str());
    PCLog::Print(
        "ID | Target Thread(Pid)   |        Native Object        | waiting time(ms) |         Sender "
        "Thread(Pid)         | FunctionCode | board info\n");
    PCLog::Print("%s\n", dashes.c_str());
    for (unsigned i = 0; filled > 0 && (i + 1) * 168 <= static_cast<unsigned>(filled); ++i) {
        const unsigned char* record = g_zqbinder_hang_data + i * 168;
        const uint32_t object = Word(record, 160);
        const int target = static_cast<int>(Word(record, 152));
        const uint32_t board = Word(record, 156);
        char name[256] = {};  // the room GetNativeObjName fills
        if (object && target) state->GetNativeObjName(object, target, static_cast<int>(board), name);
        PCLog::Print("%2u %20s(%-4d)  %-24s  %17lu  %-15s(%-4d)/%-15s  %-2d %-5s\n", i,
                     Field(record, 96, 48).c_str(), target, name,
                     static_cast<unsigned long>(Word(record, 144)), Field(record, 0, 48).c_str(),
                     static_cast<int>(Word(record, 148)), Field(record, 48, 48).c_str(),
                     static_cast<int>(Word(record, 164)), board == 0 ? "TV" : kSubBoardName);
    }
}

void PCDebugThread::ShowZQBinderFailThreadInfo() {
    if (!g_zqbinder_fail_data) g_zqbinder_fail_data = new (std::nothrow) unsigned char[kFailBytes];
    PCIPCThreadState* state = PCIPCThreadState::Self();
    if (!g_zqbinder_fail_data || !state) return;
    std::memset(g_zqbinder_fail_data, 0, 20800);
    const int filled = state->GetZQBinderFailInfo(g_zqbinder_fail_data);
    const std::string dashes(140, '-');
    PCLog::Print("%s\n", dashes.c_str());
    PCLog::Print(
        "ID|\t  Target Thread(Pid)\t\t|\t\tFileName(Line)\t|\tFunctionName\t|\tboard info\t|\tFailure "
        "Reason\n");
    PCLog::Print("%s\n", dashes.c_str());
    for (unsigned i = 0; filled > 0 && (i + 1) * 208 <= static_cast<unsigned>(filled); ++i) {
        const unsigned char* record = g_zqbinder_fail_data + i * 208;
        PCLog::Print("%2u | %15s, %s15(%-4d) | %20s(+%-d) | %s |%s | ", i, Field(record, 0, 48).c_str(),
                     Field(record, 48, 48).c_str(), static_cast<int>(Word(record, 96)),
                     Field(record, 100, 48).c_str(), static_cast<int>(Word(record, 148)),
                     Field(record, 152, 48).c_str(), Word(record, 204) == 0 ? "MainTV" : kSubBoardName);
        PCLog::PrintErrorString(static_cast<int>(Word(record, 200)));
    }
}
