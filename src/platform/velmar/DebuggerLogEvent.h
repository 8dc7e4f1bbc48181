#ifndef QUORVEX_VELMAR_DEBUGGERLOGEVENT_H
#define QUORVEX_VELMAR_DEBUGGERLOGEVENT_H

#include <memory>
#include <string>

#include "Log.h"
#include "VelmarEvent.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;

// One log record on its way from the logging thread to the debugging
// client: the slow part (the map, the heap size, the send) runs on the UI
// thread, and only while the debugger object still exists.
class DebuggerLogEvent : public VelmarEvent {
public:
    DebuggerLogEvent(std::weak_ptr<DebuggerBridge> bridge, const base::Log::Message& message)
        : m_bridge(std::move(bridge)), m_message(message) {}
    void run() override;
    std::string describe() const override { return "DebuggerLogEvent"; }

private:
    const std::weak_ptr<DebuggerBridge> m_bridge;
    const base::Log::Message m_message;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
