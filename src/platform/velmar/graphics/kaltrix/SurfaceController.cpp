#include "SurfaceController.h"

namespace quorvex {
namespace application {
namespace velmar {

Surface::Controller::Controller(const std::shared_ptr<Surface>& surface)
    : m_surface(surface), m_mutex(MutexRank_SurfaceControllerMutex, "SurfaceControllerMutex") {}

Surface::Controller::~Controller() = default;

void Surface::Controller::addListener(std::weak_ptr<Listener> listener) {
    base::ScopedMutex lock(m_mutex);
    m_listeners.push_back(std::move(listener));
}

void Surface::Controller::removeListener(const std::shared_ptr<Listener>& listener) {
    base::ScopedMutex lock(m_mutex);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        std::shared_ptr<Listener> live = it->lock();
        if (live && live == listener) {
            m_listeners.erase(it);
            return;
        }
    }
}

bool Surface::Controller::notifyListeners(const Rect& rect) {
    std::vector<std::weak_ptr<Listener>> live;
    {
        base::ScopedMutex lock(m_mutex);
        std::vector<std::weak_ptr<Listener>> kept;
        for (const auto& listener : m_listeners)
            if (!listener.expired()) kept.push_back(listener);
        m_listeners.swap(kept);
        live = m_listeners;
    }
    // Outside the mutex: a listener may add or remove listeners.
    bool taken = false;
    for (const auto& weak : live)
        if (std::shared_ptr<Listener> listener = weak.lock()) taken = listener->frameChanged(rect) || taken;
    return taken;
}

size_t Surface::Controller::listenerCount() {
    base::ScopedMutex lock(m_mutex);
    return m_listeners.size();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
