#ifndef QUORVEX_VELMAR_ANIMATION_H
#define QUORVEX_VELMAR_ANIMATION_H

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "AnimationObject.h"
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
    // Events posted and not yet taken by the thread.
    size_t queued();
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

// The end of a key frame, reported on the UI thread: the object hears
// animationFinished and, when another key frame followed, animationStarted
// at once. Nothing happens when the object is gone.
class AnimationEndEvent : public VelmarEvent {
public:
    AnimationEndEvent(std::weak_ptr<AnimationObject> object, int property, float fps, bool restarted)
        : object(std::move(object)), property(property), fps(fps), restarted(restarted) {}
    void run() override;
    std::string describe() const override { return "AnimationEndEvent"; }

    const std::weak_ptr<AnimationObject> object;
    const int property;
    const float fps;
    const bool restarted;
};

// The process-wide animation engine: moves numeric properties of animated
// objects along key frames, one task per property of each object, and runs
// the thread that steps them and renders every frame.
class Animation {
public:
    // Easing curves, by number (the script layer maps names to them).
    enum Curve : int32_t {
        Hold = 0,
        Linear = 1,
        CubicBezier = 2,  // CSS "ease": control points (0.25, 0.1) and (0.25, 1)
        EaseIn = 3,
        EaseOut = 4,
        EaseInOut = 5,
        EaseInBounce = 6,
        EaseOutBounce = 7,
        EaseInOutBounce = 8,
        EaseInQuad = 9,
        EaseOutQuad = 10,
        EaseInOutQuad = 11,
        EaseInCubic = 12,
        EaseOutCubic = 13,
        EaseInOutCubic = 14,
        EaseInQuint = 15,
        EaseOutQuint = 16,
        EaseInOutQuint = 17,
        EaseInQuart = 18,
        EaseOutQuart = 19,
        EaseInOutQuart = 20,
        Velocity = 21,  // duration is the signed speed (units/s), param the acceleration
    };

    struct KeyFrame {
        float from;  // NaN: continue from the current value
        float to;    // NaN: no end value
        int32_t duration;
        float param;
        int32_t curve;
    };

    // The running animation of one property of one object.
    struct Task {
        int32_t property = 0;
        bool integral = false;
        int32_t rounding = 0;  // 0 floor, 1 ceiling, 2 none
        float begin = 0;
        float end = 0;
        std::deque<KeyFrame> keyFrames;
        float change = 0;
        float current = 0;
        float param = 0;
        int32_t curve = 0;
        int32_t duration = 0;
        uint32_t startTime = 0;

        // The running key frame's value after elapsed ms; with clamp, NaN
        // when the key frame is over (velocity curve).
        float valueAt(uint32_t elapsed, bool clamp) const;
        // Starts the first queued key frame at now; false when none is left.
        bool startNextKeyFrame(uint32_t now);
    };

    struct Entry {
        std::weak_ptr<AnimationObject> object;
        std::map<int32_t, Task> tasks;
    };

    // What one step does to one task, applied after the animation mutex is
    // released.
    struct Update {
        std::weak_ptr<AnimationObject> object;
        int32_t property;
        float value;    // NaN: nothing to set
        int32_t state;  // 0 value changed, 1 task finished, 2 next key frame started
        float fps;
    };

    // 0 turns animation off: values jump to their ends at once.
    static void setFPS(int fps);
    static int getFPS();
    // Starts, replaces, retargets (from NaN, same linear or velocity curve)
    // or extends (append) the animation of one property. Nothing happens
    // while no animation thread runs. The caller holds treeMutex().
    static void start(const std::shared_ptr<AnimationObject>& object, int property, float from,
                      const std::vector<KeyFrame>& keyFrames, bool append);
    // Ends the object's animation of property (0: all) on the calling
    // thread, optionally setting the end values first. The caller holds
    // treeMutex().
    static void stop(const std::shared_ptr<AnimationObject>& object, int property, bool jumpToEnd);
    // The task's current value; NaN when the property does not animate.
    static float getValue(const std::shared_ptr<AnimationObject>& object, int property);
    // One step at now (low 32 bits of the monotonic ms clock): computes and
    // applies the values under treeMutex() and posts the ends of key frames
    // to the UI thread. True when a task stepped. The animation thread calls
    // it once per frame.
    static bool advance(uint32_t now);
    // Whether anything animates (read without a lock).
    static bool animationsActive();
    // The clock that start reads (low 32 bits of the monotonic ms clock);
    // tests step a clock of their own. Null restores the real one.
    static void setClock(uint32_t (*clock)());

    // Where the thread renders, and how events reach the UI loop; set by
    // the application before the thread starts.
    static void setHost(std::shared_ptr<Screen> screen,
                        std::function<void(std::shared_ptr<VelmarEvent>)> postToUi);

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
    // Events waiting for the thread to take them; 0 without a thread.
    static size_t queuedEvents();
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
