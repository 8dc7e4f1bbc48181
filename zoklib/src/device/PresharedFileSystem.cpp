#include "PresharedFileSystem.h"

#include "Base64.h"
#include "OxtaCryptoFactory.h"

namespace quorvex {
namespace device {

PresharedFileSystem::PresharedFileSystem(const Setup& setup) : PresharedFileSystem(setup, Preshared) {}

PresharedFileSystem::PresharedFileSystem(const Setup& setup, int32_t type) : FileSystem(setup) {
    std::string esn;
    std::string kpe;
    std::string kph;
    // A failed command leaves its value empty; the services still come up
    // and the missing identity shows when the device authenticates.
    generalCommand("gainEsn", esn);
    generalCommand("gainKpe", kpe);
    generalCommand("gainKph", kph);
    setIdentity(type, esn);
    const std::string kpeBytes = base::Base64::decode(kpe);
    const std::string kphBytes = base::Base64::decode(kph);
    base::ScopedMutex lock(oxta::OxtaCryptoFactory::mutex());
    oxta::OxtaCryptoFactory::kpe_.assign(kpeBytes.begin(), kpeBytes.end());
    oxta::OxtaCryptoFactory::kph_.assign(kphBytes.begin(), kphBytes.end());
}

ModelGroupFileSystem::ModelGroupFileSystem(const Setup& setup) : PresharedFileSystem(setup, ModelGroup) {}

}  // namespace device
}  // namespace quorvex
