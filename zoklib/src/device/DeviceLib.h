#ifndef QUORVEX_DEVICE_DEVICELIB_H
#define QUORVEX_DEVICE_DEVICELIB_H

#include <memory>
#include <mutex>
#include <string>

#include "IDeviceLib.h"
#include "LinuxSystem.h"
#include "OxtaCryptoFactory.h"
#include "SystemDataCredentials.h"

namespace quorvex {
namespace device {

// The device library until the playback device is built: it hands out the
// Linux device system (platform/system) and makes the crypto factory from
// that system's provisioned identity, as the TV's device library does
// while it is created. Header only; whoever includes it links the device
// system, the crypto layer and the stores.
class DeviceLib : public IDeviceLib {
public:
    DeviceLib(const std::string& dataDir, const std::string& provisioningFile = std::string(),
              const std::string& resolverFile = "/etc/resolv.conf")
        : m_system(std::make_shared<platform::LinuxSystem>(dataDir, provisioningFile, resolverFile)) {}
    explicit DeviceLib(std::shared_ptr<platform::LinuxSystem> system) : m_system(std::move(system)) {}

    std::shared_ptr<ISystem> getSystem() override { return m_system; }

    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_factory && m_owner) {
            const platform::Provisioning& identity = m_system->provisioning();
            oxta::OxtaCryptoFactory::kpe_ = identity.kpe;
            oxta::OxtaCryptoFactory::kph_ = identity.kph;
            oxta::OxtaCryptoFactory::x509Certificate_ = identity.x509CertificatePem;
            oxta::OxtaCryptoFactory::x509PrivateKey_ = identity.x509PrivateKeyPem;
            m_factory = std::make_shared<oxta::OxtaCryptoFactory>(
                m_system, std::make_shared<config::SystemDataCredentials>(*m_owner));
        }
        return m_factory;
    }

    void attachStores(config::StoreOwner* owner) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_owner = owner;
        // The factory reads through the owner it was made for.
        m_factory.reset();
    }

    const std::shared_ptr<platform::LinuxSystem>& linuxSystem() const { return m_system; }

private:
    const std::shared_ptr<platform::LinuxSystem> m_system;
    std::mutex m_mutex;
    config::StoreOwner* m_owner = nullptr;
    std::shared_ptr<oxta::OxtaCryptoFactory> m_factory;
};

}  // namespace device
}  // namespace quorvex

#endif
