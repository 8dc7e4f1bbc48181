#ifndef QUORVEX_CONFIG_STOREOWNER_H
#define QUORVEX_CONFIG_STOREOWNER_H

#include <memory>

#include "ICryptoFactory.h"
#include "IManifestCache.h"
#include "ISystem.h"

namespace quorvex {
namespace config {

class SystemData;

// What the persistent stores need of the core library that owns them: the
// device system, the system data object (and through it the current device
// account), the crypto factory and the manifest cache that a switch of
// device account resets, and the two services of the core library that a
// change of the stored data sets off. The core library implements it; nothing here owns
// what it hands out. Any thread may call.
class StoreOwner {
public:
    virtual ~StoreOwner() = default;

    // The device system, or none.
    virtual std::shared_ptr<device::ISystem> getSystem() = 0;
    // The system data object, or none while it is being built.
    virtual std::shared_ptr<SystemData> getSystemData() = 0;
    // The device library's crypto factory, or none.
    virtual std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() = 0;
    // The manifest cache, or none when the core library has none.
    virtual std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() = 0;
    // Has the device accounts, when there are any, tell the device system
    // whether some account now holds a ticket.
    virtual void updateRegistered() = 0;
    // Builds the DNS configuration from the process-wide connectivity
    // settings and hands it to the DNS manager.
    virtual void updateDnsConfiguration() = 0;
};

}  // namespace config
}  // namespace quorvex

#endif
