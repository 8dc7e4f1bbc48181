#ifndef QUORVEX_TEST_DEVICELIBSTANDIN_H
#define QUORVEX_TEST_DEVICELIBSTANDIN_H

#include <memory>

#include "OxtaCryptoFactory.h"
#include "Provisioning.h"
#include "StoreOwner.h"
#include "SystemDataCredentials.h"

namespace quorvex {
namespace test {

// What the device library does for the crypto set-up, until it exists: the
// identity's credentials go into the factory's device credentials, then a
// factory is made over the owner's device system and the stored credentials
// of its system data. Call while no factory is in use. Header only.
inline std::shared_ptr<oxta::OxtaCryptoFactory> makeCryptoFactory(config::StoreOwner& owner,
                                                                  const platform::Provisioning& identity) {
    oxta::OxtaCryptoFactory::kpe_ = identity.kpe;
    oxta::OxtaCryptoFactory::kph_ = identity.kph;
    oxta::OxtaCryptoFactory::x509Certificate_ = identity.x509CertificatePem;
    oxta::OxtaCryptoFactory::x509PrivateKey_ = identity.x509PrivateKeyPem;
    auto factory = std::make_shared<oxta::OxtaCryptoFactory>(
        owner.getSystem(), std::make_shared<config::SystemDataCredentials>(owner));
    // A new process starts without transient keys.
    factory->clearTransientKeys();
    return factory;
}

}  // namespace test
}  // namespace quorvex

#endif
