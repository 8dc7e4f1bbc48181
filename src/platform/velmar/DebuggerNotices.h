#ifndef QUORVEX_VELMAR_DEBUGGERNOTICES_H
#define QUORVEX_VELMAR_DEBUGGERNOTICES_H

#include <memory>

#include "ResourceRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

class DebuggerBridge;
class ResourceResponse;

// Where the UI engine tells the script debugger what happens to it: the
// resource cache's requests and the screen's root. Each call
// finds the debugger object of the running application and does nothing
// without one, so the reporting layers need not know whether a debugger
// exists. Any thread; called with no cache, response or widget lock held.
class DebuggerNotices {
public:
    // The debugger object under the running application's "velmar", or none.
    static std::shared_ptr<DebuggerBridge> debugger();

    static void requestStarted(const std::shared_ptr<ResourceRequest>& request);
    static void requestFinished(const std::shared_ptr<ResourceRequest>& request,
                                const std::shared_ptr<ResourceResponse>& response, ResourceSource source);
    static void sceneChanged();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
