#include "WidgetPropertiesSendEvent.h"

#include <atomic>

#include "Mutex.h"
#include "VelmarApplication.h"
#include "WidgetBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

struct Pending {
    base::Mutex mutex{MutexRank_Unranked, "WidgetPropertiesSendEventMutex"};
    // Held weakly: an event the UI loop drops unrun (at shutdown) must not
    // be added to afterwards.
    std::weak_ptr<WidgetPropertiesSendEvent> event;
    std::atomic<unsigned> posted{0};
};

Pending& pending() {
    static Pending* instance = new Pending;  // UI threads may outlive static destruction
    return *instance;
}

}  // namespace

void WidgetPropertiesSendEvent::queue(const std::shared_ptr<WidgetBridge>& object) {
    VelmarApplication* application = VelmarApplication::instance();
    if (!application || !object) return;
    std::shared_ptr<WidgetPropertiesSendEvent> post;
    {
        base::ScopedMutex lock(pending().mutex);
        std::shared_ptr<WidgetPropertiesSendEvent> event = pending().event.lock();
        if (!event) {
            event = std::make_shared<WidgetPropertiesSendEvent>();
            pending().event = event;
            post = event;
        }
        event->m_objects.insert(object);
    }
    if (post) {
        pending().posted.fetch_add(1);
        application->postEvent(post);
    }
}

unsigned WidgetPropertiesSendEvent::posted() {
    return pending().posted.load();
}

void WidgetPropertiesSendEvent::run() {
    {
        base::ScopedMutex lock(pending().mutex);
        if (pending().event.lock().get() == this) pending().event.reset();
    }
    // No one adds to the set any more: it is read without the mutex, so
    // sending never holds it.
    for (const std::weak_ptr<WidgetBridge>& weak : m_objects)
        if (const std::shared_ptr<WidgetBridge> object = weak.lock()) object->sendRenderProperties();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
