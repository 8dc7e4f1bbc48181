#ifndef QUORVEX_VELMAR_DEBUGGERINSTRUMENTATION_H
#define QUORVEX_VELMAR_DEBUGGERINSTRUMENTATION_H

#include <memory>

#include "Instrumentation.h"
#include "Variant.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;

// Hands every instrumentation record to the debugger object while
// profiling is on. The bridge is held weakly: the collector thread may
// still deliver a record after the bridge is gone, which is then dropped.
class DebuggerInstrumentation : public zoklog::Instrumentation::Listener {
public:
    explicit DebuggerInstrumentation(std::weak_ptr<DebuggerBridge> bridge) : m_bridge(std::move(bridge)) {}
    void onEvent(const base::Variant& record) override;

private:
    const std::weak_ptr<DebuggerBridge> m_bridge;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
