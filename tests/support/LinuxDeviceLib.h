#ifndef QUORVEX_TEST_LINUXDEVICELIB_H
#define QUORVEX_TEST_LINUXDEVICELIB_H

#include <memory>

#include "DeviceLibNative.h"
#include "LinuxSystem.h"
#include "OxtaCryptoFactory.h"
#include "StoreOwner.h"

namespace quorvex {
namespace test {

// The device library as the application builds it on this machine: the
// Linux device system's identity goes into the crypto factory's credential
// slots, and the library hands out system (the Linux one, or a test's
// wrapper of it). Call while no factory is in use. Header only.
inline std::shared_ptr<device::DeviceLibNative> makeLinuxDeviceLib(const platform::LinuxSystem& identity,
                                                                   std::shared_ptr<device::ISystem> system) {
    identity.publishCredentials();
    return std::make_shared<device::DeviceLibNative>(std::move(system), device::DeviceOptions());
}

// The library's crypto factory over the owner's stores, without transient
// keys, as in a new process.
inline std::shared_ptr<oxta::OxtaCryptoFactory> freshCryptoFactory(device::DeviceLibNative& lib,
                                                                   config::StoreOwner& owner) {
    lib.attachStores(&owner);
    auto factory = std::static_pointer_cast<oxta::OxtaCryptoFactory>(lib.getCryptoFactory());
    factory->clearTransientKeys();
    return factory;
}

}  // namespace test
}  // namespace quorvex

#endif
