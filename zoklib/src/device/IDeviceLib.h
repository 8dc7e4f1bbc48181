#ifndef QUORVEX_DEVICE_IDEVICELIB_H
#define QUORVEX_DEVICE_IDEVICELIB_H

#include <memory>
#include <utility>

#include "FactorySlot.h"
#include "IAudioMixer.h"

namespace quorvex {
namespace config {
class StoreOwner;
}
namespace crypto {
class ICryptoFactory;
}

namespace device {

class ISystem;
class IBufferManager;
namespace esplayer {
class IElementaryStreamManager;
}

// The device library: the device system and the one crypto factory of the
// process. The application builds it at start and publishes it with
// setInstance; the core library and the stores reach it through instance.
// Any thread may call.
class IDeviceLib {
public:
    virtual ~IDeviceLib() = default;

    // The device system, or none.
    virtual std::shared_ptr<ISystem> getSystem() = 0;
    // The crypto factory, made on first use over the device system and the
    // stored credentials of the stores' owner; the same object on every
    // call; none before attachStores.
    virtual std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() = 0;
    // Names the owner of the stores whose credentials the crypto factory
    // reads and writes; the core library calls it while it is built and
    // with null before it goes.
    virtual void attachStores(config::StoreOwner* owner) = 0;
    // The elementary-stream manager and the sample buffers of playback;
    // none where the library has no playback device.
    virtual std::shared_ptr<esplayer::IElementaryStreamManager> getESManager() { return nullptr; }
    virtual std::shared_ptr<IBufferManager> getBufferManager() { return nullptr; }
    // The mixer of UI sounds, none on this TV.
    virtual std::shared_ptr<IAudioMixer> getAudioMixer() { return nullptr; }

    // The published device library; none before the application built it.
    static std::shared_ptr<IDeviceLib> instance() { return slot().get(); }
    static void setInstance(std::shared_ptr<IDeviceLib> lib) { slot().set(std::move(lib)); }

private:
    static base::FactorySlot<std::shared_ptr<IDeviceLib>>& slot() {
        static base::FactorySlot<std::shared_ptr<IDeviceLib>> holder;
        return holder;
    }
};

}  // namespace device
}  // namespace quorvex

#endif
