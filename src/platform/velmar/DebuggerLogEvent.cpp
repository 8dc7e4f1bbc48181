#include "DebuggerLogEvent.h"

#include "DebuggerBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerLogEvent::run() {
    if (std::shared_ptr<DebuggerBridge> bridge = m_bridge.lock()) bridge->sendLogEvent(m_message);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
