#ifndef QUORVEX_KALTRIX_SURFACECONTROLLER_H
#define QUORVEX_KALTRIX_SURFACECONTROLLER_H

#include <memory>
#include <vector>

#include "Mutex.h"
#include "Rect.h"
#include "Surface.h"

namespace quorvex {
namespace application {
namespace velmar {

// Drives the frames of an animated surface and tells the objects that show
// it when a frame changed. Holds its surface weakly (the surface holds its
// controller) and its listeners weakly (they go away on their own threads).
class Surface::Controller {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Whether the listener took the change.
        virtual bool frameChanged(const Rect& rect) = 0;
    };

    explicit Controller(const std::shared_ptr<Surface>& surface);
    virtual ~Controller();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    // Users start the frames when they begin to show the surface and stop
    // them when they no longer do, in pairs.
    virtual void stop() = 0;
    virtual void start() = 0;
    virtual bool isRunning() = 0;
    virtual int32_t currentFrame() = 0;

    // Appends without looking: the same listener may be added twice.
    void addListener(std::weak_ptr<Listener> listener);
    // Removes the first live entry that is this listener; expired entries
    // stay.
    void removeListener(const std::shared_ptr<Listener>& listener);
    // Drops expired entries, then tells every live listener outside the
    // mutex; true when one of them took the change.
    bool notifyListeners(const Rect& rect);
    // Entries held, expired ones included.
    size_t listenerCount();

protected:
    std::weak_ptr<Surface> m_surface;
    // Guards the listeners and a subclass's frame state.
    base::Mutex m_mutex;

private:
    std::vector<std::weak_ptr<Listener>> m_listeners;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
