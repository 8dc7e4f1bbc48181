#include "VelmarBaseBridge.h"

#include "Animation.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace application {
namespace velmar {

VelmarBaseBridge::AnimationSync::AnimationSync(const std::weak_ptr<VelmarBaseBridge>& object,
                                               const zeq::Request& request)
    : m_object(object), m_request(request) {}

void VelmarBaseBridge::AnimationSync::run() {
    if (const std::shared_ptr<VelmarBaseBridge> object = m_object.lock())
        object->zeq::ZvObject::handleRequest(m_request);
}

std::string VelmarBaseBridge::AnimationSync::describe() const {
    return "VelmarBaseBridgeSendEvent::AnimationSync";
}

VelmarBaseBridge::VelmarBaseBridge(const std::string& name, const PropertyInfo* properties,
                                   const MethodInfo* methods)
    : ZvObject(name, properties, methods) {}

bool VelmarBaseBridge::handlesSynchronously(const zeq::Request&) {
    return true;
}

base::Variant VelmarBaseBridge::handleRequest(const zeq::Request& request) {
    if (!needsAnimationSync(request)) return ZvObject::handleRequest(request);
    const std::shared_ptr<VelmarBaseBridge> self =
        std::static_pointer_cast<VelmarBaseBridge>(shared_from_this());
    if (!Animation::postEvent(std::make_shared<AnimationSync>(self, request)))
        base::Log::warn(TRACE_UI_ENGINE, "%s: request dropped, no animation thread runs",
                        identifier().c_str());
    return base::Variant();
}

bool VelmarBaseBridge::needsAnimationSync(const zeq::Request&) {
    return false;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
