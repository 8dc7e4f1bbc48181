#ifndef QUORVEX_DEVICE_DEVICELIBNATIVE_H
#define QUORVEX_DEVICE_DEVICELIBNATIVE_H

#include <memory>
#include <string>

#include "BufferManagerNative.h"
#include "DeviceOptions.h"
#include "FileSystem.h"
#include "IDeviceLib.h"
#include "Mutex.h"

namespace quorvex {
namespace oxta {
class OxtaCryptoFactory;
}
namespace device {

// The root of the device layer: the system services in the identity the
// options choose, the elementary-stream manager, the sample buffer pools
// and the device-authentication crypto factory, made on first request.
// Callers get shared copies and may outlive the library.
class DeviceLibNative : public IDeviceLib {
public:
    // The TV's library. Identity: X.509 when both certificate and key files
    // are given; otherwise the model-group keys on a hotel TV (flag text
    // exactly "true") unless "dpi-mgk" is off, else the pre-shared keys.
    // A certificate that cannot be read throws std::runtime_error.
    // setup.options is replaced by options.
    DeviceLibNative(const DeviceOptions& options, const FileSystem::Setup& setup,
                    const std::string& systemDataPath);
    // Over system services made elsewhere (the Linux machine's own device
    // system), with the pools the options give.
    DeviceLibNative(std::shared_ptr<ISystem> system, const DeviceOptions& options);
    ~DeviceLibNative() override;

    std::shared_ptr<ISystem> getSystem() override { return m_system; }
    // None until attachStores named the stores whose credentials it keeps.
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override;
    void attachStores(config::StoreOwner* owner) override;
    std::shared_ptr<esplayer::IElementaryStreamManager> getESManager() override { return m_esManager; }
    std::shared_ptr<IBufferManager> getBufferManager() override { return m_bufferManager; }
    std::shared_ptr<IAudioMixer> getAudioMixer() override { return m_audioMixer; }

    // The system-data file under a write-data folder.
    static std::string systemDataPath(const std::string& writeDataPath);

private:
    void buildServices(const DeviceOptions& options);

    base::Mutex m_mutex{MutexRank_DeviceLibNative, "DeviceLibNative"};
    std::shared_ptr<ISystem> m_system;
    std::shared_ptr<oxta::OxtaCryptoFactory> m_cryptoFactory;
    std::shared_ptr<esplayer::IElementaryStreamManager> m_esManager;
    std::shared_ptr<BufferManagerNative> m_bufferManager;
    std::shared_ptr<IAudioMixer> m_audioMixer;
    config::StoreOwner* m_owner = nullptr;
    // The library of createDeviceLib releases the process's options record.
    bool m_ownsOptions = false;

    friend DeviceLibNative* createDeviceLib();
};

// The hotel-TV flag text the TV framework sent ("false" until then).
std::string hotelTvFlag();
void setHotelTvFlag(const std::string& flag);

// The TV's library from the process's options (getConfigurationOptions must
// have run) and the write-data path; the caller owns it. The options record
// is released when the library goes.
DeviceLibNative* createDeviceLib();

}  // namespace device
}  // namespace quorvex

#endif
