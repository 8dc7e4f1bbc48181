#include "DiagnosePingZelpHandler.h"

namespace quorvex {
namespace zeq {

DiagnosePingZelpHandler::DiagnosePingZelpHandler(IZelpLib* library,
                                                 const std::weak_ptr<ZvObject>& reportingObject,
                                                 const std::string& name)
    : ZEQZelpHandler(library, reportingObject, name) {}

void DiagnosePingZelpHandler::stopTransaction(int32_t, int32_t, int32_t, const std::string&,
                                              const std::string&) {}

bool DiagnosePingZelpHandler::handleActionId(zelp::IZelp&, int32_t actionId, int32_t, int32_t,
                                             const std::string&, const std::string&, uint32_t, uint32_t) {
    m_lastActionId = actionId;
    return false;
}

void DiagnosePingZelpHandler::reportNetworkingError(const ZVErr&) {}

}  // namespace zeq
}  // namespace quorvex
