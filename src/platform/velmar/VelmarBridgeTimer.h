#ifndef QUORVEX_VELMAR_VELMARBRIDGETIMER_H
#define QUORVEX_VELMAR_VELMARBRIDGETIMER_H

#include <cstdint>
#include <memory>

#include "PlatformIntegration.h"

namespace quorvex {
namespace application {
namespace velmar {

class VelmarBridge;

// A script timer of the main UI object on the UI loop. It holds its object
// weakly: a timer that outlives the object fires into nothing.
class VelmarBridgeTimer : public PlatformIntegration::PlatformTimer {
public:
    VelmarBridgeTimer(int intervalMs, const std::weak_ptr<VelmarBridge>& bridge, int32_t id, bool singleShot);

    // UI thread.
    void timerFired() override;

    const std::weak_ptr<VelmarBridge> bridge;
    const bool singleShot;
    const int32_t id;
    // Scheduled on the loop; false while a debugger stop holds it.
    // Guarded by the main UI object's mutex.
    bool running = true;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
