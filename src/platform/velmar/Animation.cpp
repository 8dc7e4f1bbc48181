#include "Animation.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "DebugFlags.h"
#include "Instrumentation.h"
#include "Screen.h"
#include "Time.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct Engine {
    base::Mutex mutex{MutexRank_VelmarAnimation, "VelmarAnimation"};
    AnimationThread* thread = nullptr;
    std::shared_ptr<Screen> screen;
    std::function<void(std::shared_ptr<VelmarEvent>)> postToUi;
    // Read by the thread without a lock, as the rate may change at any time.
    std::atomic<int> frameInterval{16};
    // Every animated object's tasks, by object address.
    std::map<const AnimationObject*, Animation::Entry> table;
    // Read without a lock by the thread and by idle tests.
    std::atomic<bool> active{false};
    // Taken alone, or last under the animation mutex; never held while
    // another of the engine's mutexes is taken.
    base::Mutex startEventMutex{MutexRank_Unranked, "VelmarStartEventMutex"};
    std::shared_ptr<AnimationStartEvent> pendingStart;
};

Engine& engine() {
    static Engine* instance = new Engine;  // threads may outlive static destruction
    return *instance;
}

// The thread's configuration. The thread walks widget trees as deep as
// Widget::kMaxDepth recursively; a sanitizer's frames are many times those
// of a release build, so a sanitizer build gives the thread a stack four
// times the configured one, the room a release build's has.
base::ThreadConfig* threadConfig() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static std::once_flag once;
    std::call_once(once,
                   [] { THREAD_VELMAR_ANIMATION.setStackSize(4 * THREAD_VELMAR_ANIMATION.getStackSize()); });
#endif
    return &THREAD_VELMAR_ANIMATION;
}

}  // namespace

AnimationThread::AnimationThread()
    : base::Thread(threadConfig(), std::string()),
      m_mutex(MutexRank_VelmarAnimationThread, "VelmarAnimationThread") {}

AnimationThread::~AnimationThread() {
    m_events.clear();
}

void AnimationThread::wake(uint8_t bits) {
    base::ScopedMutex lock(m_mutex);
    m_flags |= bits | Wake;
    m_wakeCondition.signal();
}

void AnimationThread::post(const std::shared_ptr<VelmarEvent>& event) {
    base::ScopedMutex lock(m_mutex);
    m_events.push_back(event);
    m_flags |= Wake;
    m_wakeCondition.signal();
}

uint8_t AnimationThread::flags() {
    base::ScopedMutex lock(m_mutex);
    return m_flags;
}

size_t AnimationThread::queued() {
    base::ScopedMutex lock(m_mutex);
    return m_events.size();
}

namespace {
const char kInterval[] = "velmar.animation";
}  // namespace

void AnimationThread::Run() {
    std::shared_ptr<Screen> screen;
    {
        base::ScopedMutex lock(engine().mutex);
        screen = engine().screen;
    }
    if (screen) screen->setCurrent(true);
    if (nice(-19) == -1) {
        // Containers may refuse a higher priority; frames still run.
    }
    std::list<std::shared_ptr<VelmarEvent>> taken;
    bool intervalOpen = false;
    bool active = false;  // the last step stepped a task
    while (true) {
        const uint64_t frameStart = base::Time::monoMS();
        {
            base::ScopedMutex lock(engine().startEventMutex);
            engine().pendingStart.reset();
        }
        bool newAnimation;
        {
            base::ScopedMutex lock(m_mutex);
            taken.swap(m_events);
            m_flags &= ~Wake;
            if (m_flags & Quit) break;
            newAnimation = m_flags & NewAnimation;
            m_flags &= ~NewAnimation;
            m_flags |= Stepping;
        }
        const bool ranEvents = !taken.empty();
        for (auto& event : taken) event->run();
        taken.clear();
        bool stepped = false;
        if (ranEvents || newAnimation || active) {
            const bool wasOpen = intervalOpen;
            if (!intervalOpen) {
                zoklog::Instrumentation::intervalStart(kInterval, base::Variant(), 0, true, frameStart);
                intervalOpen = true;
            }
            stepped = Animation::advance(static_cast<uint32_t>(frameStart));
            if (!wasOpen && !stepped) {
                zoklog::Instrumentation::intervalCancel(kInterval);
                intervalOpen = false;
            }
        }
        active = stepped;
        {
            base::ScopedMutex lock(m_mutex);
            m_flags &= ~Stepping;
        }
        // Every wake renders once, animated or not.
        if (screen) screen->render();
        uint64_t wait = 0;
        if (stepped) {
            zoklog::Instrumentation::intervalCountMark(kInterval, "frames");
            const uint64_t now = base::Time::monoMS();
            const uint64_t elapsed = now > frameStart ? now - frameStart : 0;
            const uint64_t interval = static_cast<uint64_t>(frameInterval());
            wait = interval > elapsed ? interval - elapsed : 1;
        } else if (intervalOpen) {
            zoklog::Instrumentation::intervalCountMark(kInterval, "frames");
            zoklog::Instrumentation::intervalEnd(kInterval);
            intervalOpen = false;
        }
        base::ScopedMutex lock(m_mutex);
        if (m_flags & Quit) break;
        ++m_frames;
        // The test switch keeps the thread stepping without a pause.
        if (!(m_flags & Wake) && !DebugFlags::testAnimationNoIdle)
            m_wakeCondition.wait(&m_mutex, base::Time(wait));
    }
    // Events handed over too late are released unrun: their owners learn
    // it from their destructors.
    taken.clear();
    {
        base::ScopedMutex lock(m_mutex);
        m_events.clear();
    }
    if (screen) screen->releaseThread();
    base::ScopedMutex lock(engine().mutex);
    engine().thread = nullptr;
    m_exitCondition.broadcast();
}

void AnimationStartEvent::run() {
    {
        base::ScopedMutex lock(engine().startEventMutex);
        if (engine().pendingStart.get() != this) return;
        engine().pendingStart.reset();
    }
    // Released before the animation mutex: requestRender takes them the
    // other way round.
    base::ScopedMutex lock(engine().mutex);
    if (engine().thread) engine().thread->wake(0);
}

void Animation::setHost(std::shared_ptr<Screen> screen,
                        std::function<void(std::shared_ptr<VelmarEvent>)> postToUi) {
    base::ScopedMutex lock(engine().mutex);
    engine().screen = std::move(screen);
    engine().postToUi = std::move(postToUi);
}

void Animation::setFPS(int fps) {
    base::ScopedMutex lock(engine().mutex);
    engine().frameInterval.store(fps > 0 ? 1000 / fps : 0);
}

int Animation::getFPS() {
    const int interval = engine().frameInterval.load();
    return interval != 0 ? static_cast<int>(1000u / static_cast<unsigned>(interval)) : 0;
}

int AnimationThread::frameInterval() {
    return engine().frameInterval.load();
}

unsigned AnimationThread::frames() {
    base::ScopedMutex lock(m_mutex);
    return m_frames;
}

void Animation::startThread() {
    base::ScopedMutex lock(engine().mutex);
    if (engine().thread) return;
    engine().thread = new AnimationThread;
    engine().thread->Start();
}

void Animation::stopThreadLocked() {
    AnimationThread* thread = engine().thread;
    if (!thread) return;
    // The animations of the old thread end without notifications.
    engine().table.clear();
    engine().active.store(false);
    {
        base::ScopedMutex lock(thread->m_mutex);
        thread->m_flags |= AnimationThread::Quit | AnimationThread::Wake;
        thread->m_wakeCondition.signal();
    }
    while (engine().thread) thread->m_exitCondition.wait(&engine().mutex, base::Time(0));
    // The wait releases the lock: animations started meanwhile went to the
    // old thread and end with it, or a new thread would never step them and
    // the engine would stay active for ever.
    engine().table.clear();
    engine().active.store(false);
    thread->Wait(base::Time(0));
    delete thread;
}

void Animation::restart() {
    base::ScopedMutex lock(engine().mutex);
    if (!engine().thread) return;
    stopThreadLocked();
    engine().thread = new AnimationThread;
    engine().thread->Start();
}

void Animation::shutdown() {
    {
        base::ScopedMutex lock(engine().mutex);
        stopThreadLocked();
        engine().screen.reset();
        engine().postToUi = nullptr;
    }
    base::ScopedMutex lock(engine().startEventMutex);
    engine().pendingStart.reset();
}

void Animation::requestRender() {
    std::shared_ptr<AnimationStartEvent> created;
    std::function<void(std::shared_ptr<VelmarEvent>)> post;
    {
        base::ScopedMutex lock(engine().mutex);
        if (!engine().thread) return;
        if (engine().thread->flags() & AnimationThread::Stepping) return;
        base::ScopedMutex startLock(engine().startEventMutex);
        if (engine().pendingStart) return;
        created = std::make_shared<AnimationStartEvent>();
        engine().pendingStart = created;
        post = engine().postToUi;
    }
    if (post) post(created);
}

bool Animation::isAnimationThread() {
    base::ScopedMutex lock(engine().mutex);
    return engine().thread && base::Thread::CurrentThread() == engine().thread;
}

bool Animation::sendEvent(const std::shared_ptr<VelmarEvent>& event) {
    if (isAnimationThread()) {
        event->run();
        return true;
    }
    return postEvent(event);
}

bool Animation::postEvent(const std::shared_ptr<VelmarEvent>& event) {
    base::ScopedMutex lock(engine().mutex);
    if (!engine().thread) return false;
    engine().thread->post(event);
    return true;
}

size_t Animation::queuedEvents() {
    base::ScopedMutex lock(engine().mutex);
    return engine().thread ? engine().thread->queued() : 0;
}

bool Animation::running() {
    base::ScopedMutex lock(engine().mutex);
    return engine().thread != nullptr;
}

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The bounce-out easing; u compared and shifted in double precision,
// stored in single precision before it is squared.
float bounce(float t, float b, float change, float d) {
    double u = static_cast<double>(t) / static_cast<double>(d);
    float v;
    float add;
    if (u < 1 / 2.75) {
        v = static_cast<float>(u);
        add = 0.0f;
    } else if (u < 2 / 2.75) {
        v = static_cast<float>(u - 1.5 / 2.75);
        add = 0.75f;
    } else if (u < 2.5 / 2.75) {
        v = static_cast<float>(u - 2.25 / 2.75);
        add = 0.9375f;
    } else {
        v = static_cast<float>(u - 2.625 / 2.75);
        add = 0.984375f;
    }
    return b + change * (7.5625f * v * v + add);
}

// CSS "ease": a cubic Bézier through (0,0), (0.25,0.1), (0.25,1), (1,1);
// the progress for the time fraction p.
float cssEase(float p) {
    if (p <= 0.0f) return 0.0f;
    if (p >= 1.0f) return 1.0f;
    const double x1 = 0.25, y1 = 0.1, x2 = 0.25, y2 = 1.0;
    const double cx = 3 * x1, bx = 3 * (x2 - x1) - cx, ax = 1 - cx - bx;
    const double cy = 3 * y1, by = 3 * (y2 - y1) - cy, ay = 1 - cy - by;
    auto curveX = [&](double s) { return ((ax * s + bx) * s + cx) * s; };
    auto slopeX = [&](double s) { return (3 * ax * s + 2 * bx) * s + cx; };
    // x(s) rises monotonically on [0,1]: Newton steps, bisection when the
    // slope is too flat to trust.
    double s = p;
    for (int i = 0; i < 8; ++i) {
        const double error = curveX(s) - p;
        if (std::fabs(error) < 1e-7) break;
        const double slope = slopeX(s);
        if (std::fabs(slope) < 1e-6) break;
        s -= error / slope;
    }
    if (!(s >= 0 && s <= 1) || std::fabs(curveX(s) - p) >= 1e-7) {
        double low = 0, high = 1;
        s = p;
        for (int i = 0; i < 60; ++i) {
            if (curveX(s) < p)
                low = s;
            else
                high = s;
            s = (low + high) / 2;
        }
    }
    return static_cast<float>(((ay * s + by) * s + cy) * s);
}

float pow3(float v) {
    return v * v * v;
}
float pow4(float v) {
    return v * v * v * v;
}
float pow5(float v) {
    return v * v * v * v * v;
}

}  // namespace

float Animation::Task::valueAt(uint32_t elapsed, bool clamp) const {
    const float b = begin;
    const float c = change;
    if (curve == Hold) return current;
    if (curve == Velocity) {
        const float v = static_cast<float>(duration) / 1000.0f;
        const float a = param / 1000.0f;
        const float t = static_cast<float>(elapsed);
        float s = static_cast<float>(0.5 * static_cast<double>(a) * static_cast<double>(t) *
                                     static_cast<double>(t)) +
                  std::fabs(v) * t;
        if (v < 0) s = -s;
        if (rounding == 0)
            s = std::floor(s);
        else if (rounding == 1)
            s = std::ceil(s);
        const float value = b + s;
        if (!clamp) return value;
        if ((duration < 0 && current < value) || (duration > 0 && current > value)) return kNaN;
        if (std::isnan(end) || duration == 0) return value;
        if (value == end) return kNaN;
        if ((duration > 0 && end < value) || (duration < 0 && end > value)) return end;
        return value;
    }
    const float d = static_cast<float>(duration);
    // Past the end (a retarget between steps) every curve rests at its end.
    const float t = std::min(static_cast<float>(elapsed), d);
    const float p = t / d;
    const float h = t / (d / 2);
    switch (curve) {
        case CubicBezier:
            return b + c * cssEase(p);
        case EaseIn:
        case EaseInQuad:
            return b + c * p * p;
        case EaseOut:
        case EaseOutQuad:
            return b - c * p * (p - 2);
        case EaseInOut:
        case EaseInOutQuad: {
            if (h < 1) return b + (c / 2) * h * h;
            const float k = h - 1;
            return b - (c / 2) * (k * (k - 2) - 1);
        }
        case EaseInBounce:
            return b + c - bounce(d - t, 0, c, d);
        case EaseOutBounce:
            return bounce(t, b, c, d);
        case EaseInOutBounce:
            if (t < d / 2) return b + (c - bounce(d - 2 * t, 0, c, d)) * 0.5f;
            return b + c * 0.5f + bounce(2 * t - d, 0, c, d) * 0.5f;
        case EaseInCubic:
            return b + c * pow3(p);
        case EaseOutCubic:
            return b + c * (pow3(p - 1) + 1);
        case EaseInOutCubic:
            if (h < 1) return b + (c / 2) * pow3(h);
            return b + (c / 2) * (pow3(h - 2) + 2);
        case EaseInQuint:
            return b + c * pow5(p);
        case EaseOutQuint:
            return b + c * (pow5(p - 1) + 1);
        case EaseInOutQuint:
            if (h < 1) return b + (c / 2) * pow5(h);
            return b + (c / 2) * (pow5(h - 2) + 2);
        case EaseInQuart:
            return b + c * pow4(p);
        case EaseOutQuart:
            return b - c * (pow4(p - 1) - 1);
        case EaseInOutQuart:
            if (h < 1) return b + (c / 2) * pow4(h);
            return b - (c / 2) * (pow4(h - 2) - 2);
        default:
            return b + c * t / d;
    }
}

bool Animation::Task::startNextKeyFrame(uint32_t now) {
    if (keyFrames.empty()) return false;
    const KeyFrame k = keyFrames.front();
    float startValue = k.from;
    if (std::isnan(k.from)) {
        startValue = current;
        // A repeated linear or velocity key frame goes on from where the
        // running one is now.
        if (k.duration == duration && !std::isnan(k.to) && k.curve == curve &&
            (curve == Linear || curve == Velocity)) {
            const float value = valueAt(now - startTime, false);
            if (!std::isnan(value)) startValue = value;
        }
    }
    begin = current = startValue;
    param = k.param;
    end = k.to;
    duration = k.duration;
    curve = k.curve;
    startTime = now;
    if (curve == Velocity) {
        if (!std::isnan(k.to) && k.duration > 0 && k.to < begin) duration = -k.duration;
        change = static_cast<float>(duration);
    } else {
        if (duration < 0) duration = 0;
        if (std::isnan(k.to)) end = begin;
        change = end - begin;
    }
    rounding = integral ? (change < 0 ? 0 : 1) : 2;
    keyFrames.pop_front();
    return true;
}

namespace {

bool animationOff() {
    const int interval = engine().frameInterval.load();
    return interval == 0 || 1000u / static_cast<unsigned>(interval) == 0;
}

uint32_t realClock() {
    return static_cast<uint32_t>(base::Time::monoMS());
}

std::atomic<uint32_t (*)()> s_clock{&realClock};

uint32_t nowMs() {
    return s_clock.load()();
}

}  // namespace

void Animation::start(const std::shared_ptr<AnimationObject>& object, int property, float from,
                      const std::vector<KeyFrame>& keyFrames, bool append) {
    if (!object) return;
    // The object's operations take the tree mutex, which goes before the
    // animation mutex: take it here too, whatever the caller holds.
    base::ScopedMutex treeLock(AnimationObject::treeMutex());
    if (animationOff()) {
        object->animationStarted(property);
        if (!keyFrames.empty() && !std::isnan(keyFrames.back().to))
            object->setAnimatedValue(property, keyFrames.back().to);
        object->animationFinished(property, kNaN);
        return;
    }
    bool wake = false;
    {
        base::ScopedMutex lock(engine().mutex);
        if (!engine().thread) return;
        engine().active.store(true);
        auto found = engine().table.find(object.get());
        // An entry left by a dead object at the same address is not this
        // object's.
        if (found != engine().table.end() && found->second.object.lock() != object) {
            engine().table.erase(found);
            found = engine().table.end();
        }
        Task* existing = nullptr;
        if (found != engine().table.end()) {
            auto task = found->second.tasks.find(property);
            if (task != found->second.tasks.end()) existing = &task->second;
        }
        if (existing && append) {
            existing->keyFrames.insert(existing->keyFrames.end(), keyFrames.begin(), keyFrames.end());
            return;
        }
        Task fresh;
        fresh.property = property;
        fresh.integral = object->isIntegralProperty(property);
        fresh.curve = Hold;
        fresh.duration = 0;
        fresh.begin = fresh.end = kNaN;
        fresh.current = std::isnan(from) ? object->getAnimatedValue(property) : from;
        fresh.keyFrames.assign(keyFrames.begin(), keyFrames.end());
        fresh.startNextKeyFrame(nowMs());
        Task* running;
        if (existing) {
            Task& s = *existing;
            if (s.startTime != 0 && s.curve == fresh.curve && std::isnan(from) &&
                (fresh.curve == Linear || fresh.curve == Velocity)) {
                float v = s.valueAt(fresh.startTime - s.startTime, false);
                if (std::isnan(v)) v = s.current;
                s.property = fresh.property;
                s.integral = fresh.integral;
                s.rounding = fresh.rounding;
                s.end = fresh.end;
                s.keyFrames = std::move(fresh.keyFrames);
                s.curve = fresh.curve;
                s.duration = fresh.duration;
                s.startTime = fresh.startTime;
                s.param = fresh.param;
                s.begin = s.current = v;
                s.change = fresh.end - v;
            } else {
                s = std::move(fresh);
                object->animationStarted(property);
                wake = true;
            }
            running = &s;
        } else {
            Entry& entry = engine().table[object.get()];
            entry.object = object;
            running = &(entry.tasks[property] = std::move(fresh));
            object->animationStarted(property);
            wake = true;
        }
        object->setAnimatedValue(property, running->current);
    }
    if (wake) {
        base::ScopedMutex lock(engine().mutex);
        if (engine().thread) engine().thread->wake(AnimationThread::NewAnimation);
    }
}

void Animation::stop(const std::shared_ptr<AnimationObject>& object, int property, bool jumpToEnd) {
    if (!object) return;
    base::ScopedMutex treeLock(AnimationObject::treeMutex());
    base::ScopedMutex lock(engine().mutex);
    auto found = engine().table.find(object.get());
    if (found == engine().table.end()) return;
    if (found->second.object.lock() != object) {
        engine().table.erase(found);
        return;
    }
    auto finish = [&](const Task& task) {
        if (jumpToEnd && !std::isnan(task.end) && task.end != task.current)
            object->setAnimatedValue(task.property, task.end);
        object->animationFinished(task.property, kNaN);
    };
    auto& tasks = found->second.tasks;
    if (property == 0) {
        for (const auto& task : tasks) finish(task.second);
        engine().table.erase(found);
        return;
    }
    auto task = tasks.find(property);
    if (task == tasks.end()) return;
    finish(task->second);
    tasks.erase(task);
    if (tasks.empty()) engine().table.erase(found);
}

float Animation::getValue(const std::shared_ptr<AnimationObject>& object, int property) {
    base::ScopedMutex lock(engine().mutex);
    auto found = engine().table.find(object.get());
    if (found == engine().table.end() || found->second.object.lock() != object) return kNaN;
    auto task = found->second.tasks.find(property);
    return task == found->second.tasks.end() ? kNaN : task->second.current;
}

void Animation::setClock(uint32_t (*clock)()) {
    s_clock.store(clock ? clock : &realClock);
}

bool Animation::animationsActive() {
    return engine().active.load();
}

bool Animation::advance(uint32_t now) {
    base::ScopedMutex treeLock(AnimationObject::treeMutex());
    // Kept from step to step (under the tree mutex) so a steady step makes
    // no allocation for its list.
    static std::vector<Update>& updates = *new std::vector<Update>;
    updates.clear();
    std::function<void(std::shared_ptr<VelmarEvent>)> postToUi;
    int stepped = 0;
    {
        base::ScopedMutex lock(engine().mutex);
        postToUi = engine().postToUi;
        auto& table = engine().table;
        for (auto entry = table.begin(); entry != table.end();) {
            std::shared_ptr<AnimationObject> object = entry->second.object.lock();
            if (!object) {
                // The object is gone: its tasks would keep the thread
                // stepping and rendering for nothing.
                entry = table.erase(entry);
                continue;
            }
            const std::weak_ptr<AnimationObject>& weak = entry->second.object;
            auto& tasks = entry->second.tasks;
            for (auto it = tasks.begin(); it != tasks.end();) {
                Task& task = it->second;
                uint32_t elapsed;
                if (task.startTime < now) {
                    elapsed = now - task.startTime;
                } else {
                    task.startTime = now;
                    elapsed = 0;
                }
                const bool complete = task.curve == Velocity
                                          ? (!std::isnan(task.end) && task.end == task.current)
                                          : elapsed >= static_cast<uint32_t>(task.duration);
                bool finished = false;
                if (complete) {
                    task.current = task.end;
                    const float ended = task.end;
                    if (!task.startNextKeyFrame(now)) {
                        finished = true;
                    } else {
                        updates.push_back({weak, task.property, ended, 2, kNaN});
                        elapsed = 0;
                    }
                }
                if (!finished) {
                    const float x = task.valueAt(elapsed, true);
                    if (std::isnan(x)) {
                        const float ended = task.end;
                        if (!task.startNextKeyFrame(now))
                            finished = true;
                        else
                            updates.push_back({weak, task.property, ended, 2, kNaN});
                    } else {
                        const float shown = task.rounding == 0   ? std::floor(x)
                                            : task.rounding == 1 ? std::ceil(x)
                                                                 : x;
                        updates.push_back({weak, task.property, shown, 0, 0.0f});
                        task.current = x;
                    }
                }
                if (finished) {
                    updates.push_back({weak, task.property, task.end, 1, kNaN});
                    it = tasks.erase(it);
                    continue;
                }
                ++stepped;
                ++it;
            }
            if (tasks.empty())
                entry = table.erase(entry);
            else
                ++entry;
        }
        engine().active.store(stepped > 0 || !table.empty());
    }
    for (const Update& update : updates) {
        std::shared_ptr<AnimationObject> object = update.object.lock();
        if (!object) continue;
        if (!std::isnan(update.value)) object->setAnimatedValue(update.property, update.value);
        if (update.state != 0 && postToUi)
            postToUi(std::make_shared<AnimationEndEvent>(update.object, update.property, update.fps,
                                                         update.state == 2));
    }
    updates.clear();
    return stepped > 0;
}

void AnimationEndEvent::run() {
    std::shared_ptr<AnimationObject> target = object.lock();
    if (!target) return;
    target->animationFinished(property, fps);
    if (restarted) target->animationStarted(property);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
