#ifndef QUORVEX_VELMAR_WIDGETPROPERTIESSENDEVENT_H
#define QUORVEX_VELMAR_WIDGETPROPERTIESSENDEVENT_H

#include <memory>
#include <set>
#include <string>

#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class WidgetBridge;

// One run of the UI loop's worth of changed render properties: every widget
// object that reported changes since the event was posted, each once, sends
// one property update when the UI thread runs it. At most one is pending;
// changes reported after it started running go into the next one.
class WidgetPropertiesSendEvent : public VelmarEvent {
public:
    // Adds the object to the pending event, posting a new one to the UI
    // loop when none is pending. Nothing without a UI application.
    static void queue(const std::shared_ptr<WidgetBridge>& object);

    void run() override;
    std::string describe() const override { return "WidgetPropertiesSendEvent"; }

    // Events posted so far (tests count batches by it).
    static unsigned posted();

private:
    std::set<std::weak_ptr<WidgetBridge>, std::owner_less<std::weak_ptr<WidgetBridge>>> m_objects;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
