#include "Animation.h"

#include <unistd.h>

#include <atomic>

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
    // The animation step: true when it stepped a task.
    std::function<bool(uint64_t)> advance;
    // Taken alone, or last under the animation mutex; never held while
    // another of the engine's mutexes is taken.
    base::Mutex startEventMutex{MutexRank_Unranked, "VelmarStartEventMutex"};
    std::shared_ptr<AnimationStartEvent> pendingStart;
};

Engine& engine() {
    static Engine* instance = new Engine;  // threads may outlive static destruction
    return *instance;
}

}  // namespace

AnimationThread::AnimationThread()
    : base::Thread(&THREAD_VELMAR_ANIMATION, std::string()),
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

namespace {
const char kInterval[] = "velmar.animation";
}  // namespace

void AnimationThread::Run() {
    std::shared_ptr<Screen> screen;
    std::function<bool(uint64_t)> advance;
    {
        base::ScopedMutex lock(engine().mutex);
        screen = engine().screen;
        advance = engine().advance;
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
            stepped = advance && advance(frameStart);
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
        if (!(m_flags & Wake)) m_wakeCondition.wait(&m_mutex, base::Time(wait));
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

int AnimationThread::frameInterval() {
    return engine().frameInterval.load();
}

unsigned AnimationThread::frames() {
    base::ScopedMutex lock(m_mutex);
    return m_frames;
}

void Animation::setAdvance(std::function<bool(uint64_t)> advance) {
    base::ScopedMutex lock(engine().mutex);
    engine().advance = std::move(advance);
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
    {
        base::ScopedMutex lock(thread->m_mutex);
        thread->m_flags |= AnimationThread::Quit | AnimationThread::Wake;
        thread->m_wakeCondition.signal();
    }
    while (engine().thread) thread->m_exitCondition.wait(&engine().mutex, base::Time(0));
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

bool Animation::running() {
    base::ScopedMutex lock(engine().mutex);
    return engine().thread != nullptr;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
