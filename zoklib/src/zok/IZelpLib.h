#ifndef QUORVEX_ZOK_IZELPLIB_H
#define QUORVEX_ZOK_IZELPLIB_H

#include <memory>

namespace quorvex {

namespace config {
class DeviceAccounts;
class SystemData;
}  // namespace config
namespace crypto {
class ICryptoFactory;
}
namespace device {
class ISystem;
}
namespace mediacontrol {
class IManifestCache;
}
namespace zelp {
class IRegister;
class ZelpTracker;
}  // namespace zelp

// What the control protocol uses of the core library: its stores, the
// device library's system and crypto factory, and the services that the
// engine's server actions reach. The core library implements it (beside the
// stores' owner, whose getters of the same names it shares); requests,
// responses and engines keep a plain pointer to it, so it outlives them.
// Any thread may call; every getter may answer none.
class IZelpLib {
public:
    virtual ~IZelpLib() = default;

    virtual std::shared_ptr<config::SystemData> getSystemData() = 0;
    virtual std::shared_ptr<config::DeviceAccounts> getDeviceAccounts() = 0;
    virtual std::shared_ptr<device::ISystem> getSystem() = 0;
    virtual std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() = 0;
    virtual std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() = 0;
    // The registry of running transactions, built at initialisation.
    virtual std::shared_ptr<zelp::ZelpTracker> getTracker() = 0;
    // The registration service, built at start.
    virtual std::shared_ptr<zelp::IRegister> getRegister() = 0;
};

}  // namespace quorvex

#endif
