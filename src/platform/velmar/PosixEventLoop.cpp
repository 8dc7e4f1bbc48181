#include "PosixEventLoop.h"

#include <vector>

#include "CEmpEngineBase.h"
#include "InputManager.h"
#include "Time.h"

namespace quorvex {
namespace application {
namespace velmar {

std::atomic<bool> inputClosed{false};

namespace {
// Every second quit of the process closes input.
std::atomic<unsigned> s_quitCount{0};
}  // namespace

void notifyFrameworkExit(qox::CEmpEngineBase* engine) {
    if (engine) engine->SendEvent(1, "kaltrix", "exit");
}

PosixEventLoop::PosixEventLoop() : m_mutex(MutexRank_VelmarEventLoopPosix, "VelmarEventLoopPosix") {
    inputClosed.store(false);
}

PosixEventLoop::~PosixEventLoop() {
    std::list<std::shared_ptr<VelmarEvent>> events;
    std::list<std::shared_ptr<VelmarTimer>> timers;
    {
        base::ScopedMutex lock(m_mutex);
        lowerDepthLocked();
        events.swap(m_events);
        timers.swap(m_timers);
    }
    // Released outside the mutex: an event's destructor may post again.
}

uint32_t PosixEventLoop::now32() {
    return static_cast<uint32_t>(base::Time::monoMS());
}

// The loop looks at its timers on every pass, not only when its wait ends,
// so a due time counted from a reading rounded down would fire early.
uint32_t PosixEventLoop::dueAfter(int interval) {
    return static_cast<uint32_t>(base::Time::monoDeadlineMS(static_cast<uint32_t>(interval)));
}

void PosixEventLoop::setInputManager(std::shared_ptr<InputManager> input) {
    base::ScopedMutex lock(m_mutex);
    m_input = std::move(input);
}

void PosixEventLoop::wakeLocked() {
    if (m_input) m_input->wake();
}

void PosixEventLoop::lowerDepthLocked() {
    if (m_depth.load() > 0) {
        m_depth.fetch_sub(1);
        wakeLocked();
    }
}

int PosixEventLoop::waitTime() {
    base::ScopedMutex lock(m_mutex);
    if (!m_events.empty()) return 0;
    int wait = -1;
    const uint32_t now = now32();
    for (const auto& entry : m_timers) {
        const int32_t diff = static_cast<int32_t>(entry->due - now);
        if (diff <= 0) return 0;
        if (wait < 0 || diff < wait) wait = diff;
    }
    return wait;
}

int PosixEventLoop::run() {
    loop();
    return 0;
}

void PosixEventLoop::runNested() {
    loop();
}

void PosixEventLoop::loop() {
    std::shared_ptr<InputManager> input;
    {
        base::ScopedMutex lock(m_mutex);
        m_depth.fetch_add(1);
        input = m_input;
    }
    while (m_depth.load() != 0) {
        const int wait = waitTime();
        if (m_depth.load() == 0) return;
        if (input) input->wait(wait);
        if (m_depth.load() == 0) return;
        bool stop = false;

        std::list<std::shared_ptr<VelmarEvent>> events;
        {
            base::ScopedMutex lock(m_mutex);
            events.swap(m_events);
        }
        for (const auto& event : events) {
            const int before = m_depth.load();
            event->run();
            if (m_depth.load() < before) stop = true;
        }
        events.clear();

        std::vector<std::shared_ptr<VelmarTimer>> timers;
        {
            base::ScopedMutex lock(m_mutex);
            timers.assign(m_timers.begin(), m_timers.end());
        }
        for (const auto& entry : timers) {
            if (static_cast<int32_t>(entry->due - now32()) > 0) continue;
            const int before = m_depth.load();
            entry->timer->timerFired();
            const uint32_t due = dueAfter(entry->timer->interval);
            {
                base::ScopedMutex lock(m_mutex);
                entry->due = due;
            }
            if (m_depth.load() < before) stop = true;
        }
        if (stop) return;
    }
}

void PosixEventLoop::exitNested() {
    base::ScopedMutex lock(m_mutex);
    lowerDepthLocked();
}

void PosixEventLoop::QuitEvent::run() {
    if (std::shared_ptr<PosixEventLoop> loop = m_loop.lock()) loop->exitNested();
}

void PosixEventLoop::quit() {
    auto event = std::make_shared<QuitEvent>(weak_from_this());
    if (s_quitCount.fetch_add(1) % 2 == 1) inputClosed.store(true);
    base::ScopedMutex lock(m_mutex);
    m_events.push_back(std::move(event));
    wakeLocked();
}

void PosixEventLoop::postEvent(const std::shared_ptr<VelmarEvent>& event) {
    base::ScopedMutex lock(m_mutex);
    m_events.push_back(event);
    wakeLocked();
}

int PosixEventLoop::startTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    base::ScopedMutex lock(m_mutex);
    m_timers.push_back(std::make_shared<VelmarTimer>(VelmarTimer{timer, dueAfter(timer->interval)}));
    wakeLocked();
    return 1;
}

void PosixEventLoop::stopTimer(const std::shared_ptr<PlatformIntegration::PlatformTimer>& timer) {
    base::ScopedMutex lock(m_mutex);
    m_timers.remove_if([&timer](const std::shared_ptr<VelmarTimer>& entry) { return entry->timer == timer; });
    wakeLocked();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
