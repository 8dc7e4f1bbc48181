#ifndef QOX_ZOKA40_QOXZOKA40_H
#define QOX_ZOKA40_QOXZOKA40_H

#include <pthread.h>

#include <atomic>
#include <string>

#include "CEmpEngineBase.h"

namespace qox {

// The module controller: starts the runtime on its start thread and carries
// the framework's events, quit and requests into the UI engine and the
// application.
class QOXZOKA40 {
public:
    static constexpr int kArgumentCount = 8;
    static constexpr size_t kArgumentSlot = 4200;

    QOXZOKA40();
    // Joins a start thread that was started and has ended or is ending: the
    // framework deletes the engine only after the module's "exit" event.
    virtual ~QOXZOKA40();

    void SetEventHandler(CEmpEngineBase* engine);
    // Starts the start thread on copies of the eight arguments (each cut to
    // 4199 characters) and waits for it to build the application. 1 when it
    // did; 0 when a start thread still runs, none could be created, the UI
    // refused the options or built nothing in time, or the process is
    // ending (Terminate).
    int StartZOKA40_ParamList(const char* arg1, const char* arg2, const char* arg3, const char* arg4,
                              const char* arg5, const char* arg6, const char* arg7, const char* arg8);
    static void* ThreadZOKA40_List(void* block);

    int HandleKeyEvent(std::string action, std::string code);
    int Handle2DEvent(std::string a, std::string b);
    int Handle3DEvent(std::string a, std::string b);
    int Handle3DchangeEvent(std::string a, std::string b, std::string c);
    void HandleResolutionChanged();
    // Raises the UI's quit flag, then asks a live application to quit; the
    // application lock keeps it from being destroyed meanwhile. With no
    // start thread running the module has ended: "exit" goes out at once.
    static void Quit();
    // The process is to end (SIGTERM, SIGHUP): Quit, and every later start
    // is refused. Any thread may call it, also while a start command runs:
    // the start either comes first and is quit, or is refused.
    static void Terminate();
    int onunloaded();
    // Nothing to stop here: answers 0.
    int Stop();
    // The URL signed with the local bridge's shared secret when the running
    // application has one; otherwise the URL unchanged.
    std::string signURL(const std::string& url);
    void chkHotelTV(std::string flag);

    // A leading decimal integer as formatted input reads it; 0 when none.
    static int stringToInt(std::string text);
    // True while a start thread runs.
    static bool isRunning();

    // Written by the framework's thread, read by the start thread.
    static std::atomic<CEmpEngineBase*> m_pEngineZOKA40;

private:
    pthread_t m_thread{};
    bool m_started = false;
};

// The handle of the most recently started start thread.
extern pthread_t g_threadID;

}  // namespace qox

#endif
