#ifndef QUORVEX_VELMAR_DEBUGGERINSTRUMENTATIONEVENT_H
#define QUORVEX_VELMAR_DEBUGGERINSTRUMENTATIONEVENT_H

#include <memory>
#include <string>

#include "Variant.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;

// One instrumentation record on its way from the collector thread to the
// debugging client, sent from the UI thread while the debugger object
// still exists.
class DebuggerInstrumentationEvent : public VelmarEvent {
public:
    DebuggerInstrumentationEvent(std::weak_ptr<DebuggerBridge> bridge, const base::Variant& event)
        : m_bridge(std::move(bridge)), m_event(event) {}
    void run() override;
    std::string describe() const override { return "DebuggerInstrumentationEvent"; }

private:
    const std::weak_ptr<DebuggerBridge> m_bridge;
    const base::Variant m_event;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
