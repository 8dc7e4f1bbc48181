#ifndef QUORVEX_VELMAR_POSIXEVENTLOOP_H
#define QUORVEX_VELMAR_POSIXEVENTLOOP_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

#include "Mutex.h"
#include "PlatformIntegration.h"
#include "VelmarEvent.h"

namespace qox {
class CEmpEngineBase;
}

namespace quorvex {
namespace application {
namespace velmar {

class InputManager;

// Set while TV input is closed: the key and 3D-change hooks return at once.
// Cleared by each new loop, raised by every second PosixEventLoop::quit of
// the process.
extern std::atomic<bool> inputClosed;

// Tells the framework that the module has ended: SendEvent(1, "kaltrix",
// "exit") on the engine the start command gave the start thread.
void notifyFrameworkExit(qox::CEmpEngineBase* engine);

// The UI thread's loop: runs posted events (in posting order, before the
// timers of the same pass) and fires started timers, sleeping in the input
// manager's wait in between. Due times are the low 32 bits of the
// monotonic clock, compared as signed differences so that they survive the
// counter's wrap. Loops nest for the script debugger.
class PosixEventLoop : public std::enable_shared_from_this<PosixEventLoop> {
public:
    // Ends the loop level that runs it.
    class QuitEvent : public VelmarEvent {
    public:
        explicit QuitEvent(std::weak_ptr<PosixEventLoop> loop) : m_loop(std::move(loop)) {}
        void run() override;

    private:
        std::weak_ptr<PosixEventLoop> m_loop;
    };

    // Clears inputClosed.
    PosixEventLoop();
    // Lowers the depth; events never run are destroyed unrun.
    ~PosixEventLoop();
    PosixEventLoop(const PosixEventLoop&) = delete;
    PosixEventLoop& operator=(const PosixEventLoop&) = delete;

    // The manager the loop sleeps on and wakes through; set once before run.
    void setInputManager(std::shared_ptr<InputManager> input);

    // Runs on the calling (UI) thread until a quit lowers the depth; 0.
    int run();
    void runNested();
    // Ends the innermost level after its current pass; any thread.
    void exitNested();
    // Posts a QuitEvent; the second, fourth... call in the process raises
    // inputClosed. Any thread.
    void quit();

    // Any thread; every one wakes the loop.
    void postEvent(const std::shared_ptr<VelmarEvent>& event);
    // Schedules one more entry for the timer, due an interval from now; 1.
    int startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);
    // Removes every entry of the timer.
    void stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer);

    // Milliseconds the next wait may sleep: 0 with events pending or a timer
    // due, -1 with nothing scheduled.
    int waitTime();
    int depth() const { return m_depth.load(); }

private:
    struct VelmarTimer {
        std::shared_ptr<PlatformIntegration::PlatformTimer> timer;
        uint32_t due;
    };

    static uint32_t now32();
    // The now32() reading at which interval ms have surely passed.
    static uint32_t dueAfter(int interval);
    void loop();
    // Under m_mutex.
    void wakeLocked();
    void lowerDepthLocked();

    // Leaf: nothing else is taken under it, and no UI code runs under it.
    base::Mutex m_mutex;
    std::atomic<int> m_depth{0};
    std::list<std::shared_ptr<VelmarTimer>> m_timers;
    std::list<std::shared_ptr<VelmarEvent>> m_events;
    std::shared_ptr<InputManager> m_input;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
