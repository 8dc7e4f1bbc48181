#include "PlayerListenerEvent.h"

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {
namespace asp {

void ErrorEvent::notify(const std::shared_ptr<Listener>& listener) {
    base::Log::info(TRACE_MEDIALISTENER, "error: Error = %s", error.toString().c_str());
    listener->error(sessionId, error);
}

}  // namespace asp
}  // namespace mediacontrol
}  // namespace quorvex
