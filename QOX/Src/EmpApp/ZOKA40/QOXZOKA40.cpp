#include "QOXZOKA40.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "Application.h"
#include "ConditionVariable.h"
#include "DeviceLibNative.h"
#include "HubEventReport.h"
#include "ModuleLog.h"
#include "Mutex.h"
#include "PosixEventLoop.h"
#include "VelmarEntry.h"

namespace qox {

std::atomic<CEmpEngineBase*> QOXZOKA40::m_pEngineZOKA40{nullptr};
pthread_t g_threadID{};

namespace {

// Set while a start thread runs, from its creation until it has refused its
// options or its application has ended.
std::atomic<bool> s_running{false};
// Set for good once the process is to end (Terminate).
bool s_terminating = false;
// Orders a start's beginning (the running flag, the quit flag lowered, the
// thread made) against a quit's decision (the quit flag raised, running or
// not), which may come from another thread than the framework's commands.
std::mutex s_startOrQuit;

// How long a start command waits for its thread to build the application.
constexpr uint64_t kBuildWaitMs = 30000;

// What a start command waits for: whether its thread built the application
// from the options. Shared by the two, as either may be gone first.
class StartVerdict {
public:
    enum State { Pending, Built, Refused };

    void report(bool built) {
        quorvex::base::ScopedMutex lock(m_mutex);
        m_state = built ? Built : Refused;
        m_changed.broadcast();
    }
    // Built or Refused; Pending when the wait ran out first.
    State wait(uint64_t limitMs) {
        quorvex::base::ScopedMutex lock(m_mutex);
        const quorvex::base::Deadline deadline{quorvex::base::Time(limitMs)};
        while (m_state == Pending)
            if (m_changed.waitUntil(&m_mutex, deadline).contains(quorvex::ZVErr_TimedOut)) break;
        return m_state;
    }

private:
    quorvex::base::Mutex m_mutex{"QOXZOKA40StartVerdict"};
    quorvex::base::ConditionVariable m_changed;
    State m_state = Pending;
};

struct ArgumentBlock {
    char slots[QOXZOKA40::kArgumentCount][QOXZOKA40::kArgumentSlot] = {};
    std::shared_ptr<StartVerdict> verdict;
};

void copyArgument(char* slot, const char* text) {
    if (text) std::strncpy(slot, text, QOXZOKA40::kArgumentSlot - 1);
}

}  // namespace

QOXZOKA40::QOXZOKA40() {
    ZOKA40_LOG("QOXZOKA40 Constructor Called\n");
    m_pEngineZOKA40 = nullptr;
}

QOXZOKA40::~QOXZOKA40() {
    ZOKA40_LOG("QOXZOKA40 Destructor Called\n");
    if (m_started) pthread_join(m_thread, nullptr);
}

void QOXZOKA40::SetEventHandler(CEmpEngineBase* engine) {
    m_pEngineZOKA40 = engine;
}

bool QOXZOKA40::isRunning() {
    return s_running.load();
}

int QOXZOKA40::StartZOKA40_ParamList(const char* arg1, const char* arg2, const char* arg3, const char* arg4,
                                     const char* arg5, const char* arg6, const char* arg7, const char* arg8) {
    if (!m_pEngineZOKA40) ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40, m_pEngineZOKA40 is NULL [[]]\n");
    std::unique_lock<std::mutex> beginning(s_startOrQuit);
    if (s_terminating) {
        ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40 refused: the process is ending\n");
        return 0;
    }
    bool expected = false;
    if (!s_running.compare_exchange_strong(expected, true)) {
        // One application per process: a second one would share every
        // process-wide object of the first.
        ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40 refused: the application is already running\n");
        return 0;
    }
    if (m_started) {
        // The previous start thread has ended (the flag was clear).
        pthread_join(m_thread, nullptr);
        m_started = false;
    }
    // A quit that ended an earlier run is not this run's.
    velmarResetQuit();
    auto* block = new ArgumentBlock();
    const char* arguments[kArgumentCount] = {arg1, arg2, arg3, arg4, arg5, arg6, arg7, arg8};
    for (int i = 0; i < kArgumentCount; ++i) copyArgument(block->slots[i], arguments[i]);
    auto verdict = std::make_shared<StartVerdict>();
    block->verdict = verdict;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_JOINABLE);
    const int created = pthread_create(&m_thread, &attributes, &QOXZOKA40::ThreadZOKA40_List, block);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        delete block;
        s_running.store(false);
        ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40 could not create the start thread: %s\n",
                   std::strerror(created));
        return 0;
    }
    m_started = true;
    g_threadID = m_thread;
    beginning.unlock();
    // The start answers whether the application exists: refused options
    // (their message is on standard error) answer 0, and nothing runs.
    switch (verdict->wait(kBuildWaitMs)) {
        case StartVerdict::Built:
            return 1;
        case StartVerdict::Refused:
            ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40 failed: the UI refused its options\n");
            return 0;
        case StartVerdict::Pending:
            break;
    }
    // Too slow to count as started: an application built later quits
    // before its event loop and sends "exit".
    ZOKA40_LOG("[[]] QOXZOKA40::StartZOKA40 failed: no application after %llu ms\n",
               static_cast<unsigned long long>(kBuildWaitMs));
    velmarRequestQuit();
    return 0;
}

void* QOXZOKA40::ThreadZOKA40_List(void* data) {
    char buffers[kArgumentCount][kArgumentSlot];
    std::memset(buffers, 0, sizeof buffers);
    auto* block = static_cast<ArgumentBlock*>(data);
    for (int i = 0; i < kArgumentCount; ++i) copyArgument(buffers[i], block->slots[i]);
    const std::shared_ptr<StartVerdict> verdict = std::move(block->verdict);
    delete block;

    char program[] = " ";
    char* argv[kArgumentCount + 2] = {program};
    for (int i = 0; i < kArgumentCount; ++i) argv[i + 1] = buffers[i];
    argv[kArgumentCount + 1] = nullptr;
    bool built = false;
    {
        HubEventReport::Watch report;
        startzoka40(kArgumentCount + 1, argv, m_pEngineZOKA40, [&built, &verdict](bool answer) {
            built = answer;
            // Not running any more once the start command hears the refusal.
            if (!built) s_running.store(false);
            verdict->report(built);
        });
    }
    if (built) s_running.store(false);
    return nullptr;
}

int QOXZOKA40::stringToInt(std::string text) {
    std::istringstream in(text);
    int value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

int QOXZOKA40::HandleKeyEvent(std::string action, std::string code) {
    return velmarHandleKeyEvent(stringToInt(action), stringToInt(code));
}

int QOXZOKA40::Handle2DEvent(std::string a, std::string b) {
    return velmarHandle2DEvent(stringToInt(a), stringToInt(b));
}

int QOXZOKA40::Handle3DEvent(std::string a, std::string b) {
    return velmarHandle3DEvent(stringToInt(a), stringToInt(b));
}

int QOXZOKA40::Handle3DchangeEvent(std::string a, std::string b, std::string c) {
    return velmarHandle3DChangeEvent(stringToInt(a), stringToInt(b), stringToInt(c));
}

void QOXZOKA40::HandleResolutionChanged() {
    velmarHandleResolutionChanged();
}

void QOXZOKA40::Quit() {
    {
        std::lock_guard<std::mutex> deciding(s_startOrQuit);
        velmarRequestQuit();
        if (!isRunning()) {
            // Nothing runs that could end: the module has ended already.
            quorvex::application::velmar::notifyFrameworkExit(m_pEngineZOKA40);
            return;
        }
    }
    // The lock answers false once the application's destructor has begun;
    // while it is held the destructor waits, so the object stays whole.
    if (!quorvex::application::Application::lock()) return;
    if (quorvex::ZokApplication* application = quorvex::ZokApplication::instance()) application->quit();
    quorvex::application::Application::unlock();
}

void QOXZOKA40::Terminate() {
    {
        std::lock_guard<std::mutex> deciding(s_startOrQuit);
        s_terminating = true;
    }
    Quit();
}

int QOXZOKA40::onunloaded() {
    ZOKA40_LOG("[[]] QOXZOKA40 onunloaded [[]]\n");
    return 1;
}

int QOXZOKA40::Stop() {
    return 0;
}

std::string QOXZOKA40::signURL(const std::string& url) {
    std::string signedUrl = url;
    if (!quorvex::application::Application::lock()) return signedUrl;
    if (auto* application = quorvex::ZokApplication::instance()) signedUrl = application->signUrl(url);
    quorvex::application::Application::unlock();
    return signedUrl;
}

void QOXZOKA40::chkHotelTV(std::string flag) {
    // The device library chooses the identity by this text.
    quorvex::device::setHotelTvFlag(flag);
    velmarSetHotelTV(flag);
}

}  // namespace qox
