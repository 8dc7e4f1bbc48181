#ifndef QUORVEX_VELMAR_ANIMATION_H
#define QUORVEX_VELMAR_ANIMATION_H

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "ConditionVariable.h"
#include "Mutex.h"
#include "Thread.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class Screen;

// The thread that holds the GL context: it runs the events handed to it,
// steps the animations and renders the screen each time it wakes, and
// sleeps without a time-out while there is nothing to do.
class AnimationThread : public base::Thread {
public:
    enum Flag : uint8_t { Quit = 0x01, Wake = 0x02, NewAnimation = 0x08, Stepping = 0x10 };

    AnimationThread();
    ~AnimationThread() override;
    void Run() override;

    void wake(uint8_t bits);
    void post(const std::shared_ptr<VelmarEvent>& event);
    uint8_t flags();
    // Passes of the loop so far.
    unsigned frames();

private:
    friend class Animation;

    base::Mutex m_mutex;
    static int frameInterval();

    uint8_t m_flags = 0;
    unsigned m_frames = 0;
    base::ConditionVariable m_wakeCondition;
    base::ConditionVariable m_exitCondition;
    std::list<std::shared_ptr<VelmarEvent>> m_events;
};

// Wakes the animation thread from the UI loop, after the UI event during
// which the screen changed has finished. At most one is pending.
class AnimationStartEvent : public VelmarEvent {
public:
    void run() override;
    std::string describe() const override { return "AnimationStartEvent"; }
};

// The process-wide animation engine's thread operations.
class Animation {
public:
    // Where the thread renders, and how start events reach the UI loop;
    // set by the application before the thread starts.
    static void setHost(std::shared_ptr<Screen> screen,
                        std::function<void(std::shared_ptr<VelmarEvent>)> postToUi);
    static void setFPS(int fps);
    // The step of the animation engine, run on the thread at the top of a
    // frame with the frame's start time; true when it stepped a task, and
    // the next frame then follows at the frame rate, paced from this one's
    // start. Until it is set a frame steps nothing; threads started
    // afterwards use it.
    static void setAdvance(std::function<bool(uint64_t)> advance);

    static void startThread();
    // A new thread in place of the running one (its queued events are
    // released unrun); nothing without a thread.
    static void restart();
    // Stops the thread for good and drops the pending start event.
    static void shutdown();
    // Asks for one render; any thread.
    static void requestRender();
    // Runs the event on the animation thread: at once when called there,
    // else queued. False (the event released unrun) when no thread runs.
    static bool sendEvent(const std::shared_ptr<VelmarEvent>& event);
    static bool postEvent(const std::shared_ptr<VelmarEvent>& event);
    static bool isAnimationThread();
    // Whether the thread exists.
    static bool running();

private:
    friend class AnimationThread;
    friend class AnimationStartEvent;
    // Animation mutex held.
    static void stopThreadLocked();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
