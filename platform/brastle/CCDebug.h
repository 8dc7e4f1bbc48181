#ifndef BRASTLE_CCDEBUG_H
#define BRASTLE_CCDEBUG_H

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

// The framework's debug modules. A plug-in prints through CCDebug::Print,
// which every plug-in compiles in: level 0 goes to the common module
// (CCDebugCommon), any other level to the plug-in's module class given as
// the template argument (the framework's CWCCDebug). Each object is made
// once per plug-in, on first use, and kept for the life of the process.
class CCDebug {
public:
    CCDebug() = default;
    CCDebug(const CCDebug&) = delete;
    CCDebug& operator=(const CCDebug&) = delete;
    virtual ~CCDebug();
    virtual void Reset();
    virtual void t_Print(unsigned long level, unsigned long module, const char* format, va_list args) = 0;
    virtual void t_PrintR(unsigned long level, unsigned long module, const char* format, va_list args) = 0;
    virtual void t_InitModule() = 0;
    virtual void t_ShowDebugSubMenu() = 0;
    virtual void t_SelectDebugSubMenu(int choice) = 0;
    virtual void t_SetDebugLevel(unsigned long level);
    virtual void t_SetDebugModule(unsigned long module);
    virtual int t_IsCommonModule() = 0;

    template <class Module>
    static void Print(unsigned long level, unsigned long module, const char* format, ...)
        __attribute__((format(printf, 3, 4)));

    // The framework's debug output; nothing is printed while it is null.
    static std::atomic<FILE*> DebugIO;
    // The module that printed last.
    static std::atomic<CCDebug*> PrintModule;

    enum LineEnd { NO_LINE_BREAK, ADD_LINE_BREAK, END_LINE };
    // Writes the formatted text as one write on DebugIO (at most 4 KiB of
    // text; a longer one ends in "..."), followed by a line break
    // (ADD_LINE_BREAK), by one unless the text ends in one (END_LINE), or not.
    static void write(const char* format, va_list args, LineEnd end);

protected:
    void t_AddModule(const char* name, int id);
    unsigned long debugLevel() const { return m_level.load(); }

private:
    std::atomic<unsigned long> m_level{~0UL};
    std::atomic<unsigned long> m_module{0};
    const char* m_name = "";
    int m_id = 0;
};

// The common module: prints every message it gets, each on its own line.
class CCDebugCommon : public CCDebug {
public:
    ~CCDebugCommon() override;
    void t_Print(unsigned long level, unsigned long module, const char* format, va_list args) override;
    void t_PrintR(unsigned long level, unsigned long module, const char* format, va_list args) override;
    void t_InitModule() override;
    void t_ShowDebugSubMenu() override;
    void t_SelectDebugSubMenu(int choice) override;
    int t_IsCommonModule() override;
};

// The framework's module for plug-in messages: prints those whose level is
// at most the framework's debug level (setFrameworkLevel; all by default),
// each on its own line.
class CWCCDebug : public CCDebug {
public:
    ~CWCCDebug() override;
    void t_Print(unsigned long level, unsigned long module, const char* format, va_list args) override;
    void t_PrintR(unsigned long level, unsigned long module, const char* format, va_list args) override;
    void t_InitModule() override;
    void t_ShowDebugSubMenu() override;
    void t_SelectDebugSubMenu(int choice) override;
    int t_IsCommonModule() override;

    static void setFrameworkLevel(unsigned long level);
};

template <class Module>
void CCDebug::Print(unsigned long level, unsigned long module, const char* format, ...) {
    static std::once_flag moduleOnce;
    static std::once_flag commonOnce;
    static CCDebug* pluginModule = nullptr;
    static CCDebug* commonModule = nullptr;
    CCDebug* chosen;
    if (level != 0) {
        std::call_once(moduleOnce, [] {
            pluginModule = new Module;
            pluginModule->t_InitModule();
        });
        chosen = pluginModule;
    } else {
        std::call_once(commonOnce, [] {
            commonModule = new CCDebugCommon;
            commonModule->t_InitModule();
        });
        chosen = commonModule;
    }
    PrintModule.store(chosen);
    va_list args;
    va_start(args, format);
    chosen->t_Print(level, module, format, args);
    va_end(args);
}

#endif
