#include "DebuggerNotices.h"

#include "DebuggerBridge.h"
#include "VelmarApplication.h"
#include "VelmarBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

std::shared_ptr<DebuggerBridge> DebuggerNotices::debugger() {
    VelmarApplication* application = VelmarApplication::instance();
    std::shared_ptr<VelmarBridge> main = application ? application->velmarBridge() : nullptr;
    return main ? main->debugger() : nullptr;
}

void DebuggerNotices::requestStarted(const std::shared_ptr<ResourceRequest>& request) {
    if (std::shared_ptr<DebuggerBridge> bridge = debugger()) bridge->requestStarted(request);
}

void DebuggerNotices::requestFinished(const std::shared_ptr<ResourceRequest>& request,
                                      const std::shared_ptr<ResourceResponse>& response,
                                      ResourceSource source) {
    if (std::shared_ptr<DebuggerBridge> bridge = debugger())
        bridge->requestFinished(request, response, source);
}

void DebuggerNotices::sceneChanged() {
    if (std::shared_ptr<DebuggerBridge> bridge = debugger()) bridge->sceneChanged();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
