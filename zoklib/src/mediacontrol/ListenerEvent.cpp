#include "ListenerEvent.h"

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace mediacontrol {

void ErrorEvent::run(const std::shared_ptr<IMediaControl::Listener>& listener) {
    base::Log::info(TRACE_MEDIALISTENER, "error: Error = %s", m_error.toString().c_str());
    listener->error(m_sessionId, m_error);
}

}  // namespace mediacontrol
}  // namespace quorvex
