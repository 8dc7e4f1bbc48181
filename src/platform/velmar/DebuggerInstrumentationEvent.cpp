#include "DebuggerInstrumentationEvent.h"

#include "DebuggerBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerInstrumentationEvent::run() {
    if (std::shared_ptr<DebuggerBridge> bridge = m_bridge.lock()) bridge->sendInstrumentationEvent(m_event);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
