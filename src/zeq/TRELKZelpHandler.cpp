#include "TRELKZelpHandler.h"

#include "ZvObject.h"

namespace quorvex {
namespace zeq {

using base::Variant;

TRELKZelpHandler::TRELKZelpHandler(IZelpLib* library, const std::weak_ptr<ZvObject>& reportingObject,
                                   const std::string& name, const std::string& controllerUuid)
    : ZEQZelpHandler(library, reportingObject, name), m_controllerUuid(controllerUuid) {}

Variant::StringMap TRELKZelpHandler::baseEventData() {
    Variant::StringMap data;
    data["controlleruuid"] = m_controllerUuid;
    data["aborted"] = m_aborted.load();
    return data;
}

void TRELKZelpHandler::stopTransaction(int32_t actionId, int32_t code, int32_t reasonCode,
                                       const std::string& message, const std::string& bcp47) {
    const std::shared_ptr<ZvObject> object = m_reportingObject.lock();
    if (!object || actionId == 0) return;
    if (!m_reported)
        send(object, buildActionReport("stopTransaction", actionId, code, reasonCode, message, bcp47));
    send(object, buildReport("complete", "COMPLETE"));
}

}  // namespace zeq
}  // namespace quorvex
