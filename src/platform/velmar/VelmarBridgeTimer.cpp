#include "VelmarBridgeTimer.h"

#include "VelmarBridge.h"

namespace quorvex {
namespace application {
namespace velmar {

VelmarBridgeTimer::VelmarBridgeTimer(int intervalMs, const std::weak_ptr<VelmarBridge>& owner,
                                     int32_t scriptId, bool once)
    : PlatformTimer(intervalMs), bridge(owner), singleShot(once), id(scriptId) {}

void VelmarBridgeTimer::timerFired() {
    if (std::shared_ptr<VelmarBridge> target = bridge.lock()) target->timerFired(id, this);
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
