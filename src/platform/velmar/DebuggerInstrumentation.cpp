#include "DebuggerInstrumentation.h"

#include "DebuggerBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

void DebuggerInstrumentation::onEvent(const base::Variant& record) {
    if (std::shared_ptr<DebuggerBridge> bridge = m_bridge.lock()) bridge->instrumentationEvent(record);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
