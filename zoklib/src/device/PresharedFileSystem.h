#ifndef QUORVEX_DEVICE_PRESHAREDFILESYSTEM_H
#define QUORVEX_DEVICE_PRESHAREDFILESYSTEM_H

#include "FileSystem.h"

namespace quorvex {
namespace device {

// Identities whose ESN and keys the TV's system plug-in hands out
// ("gainEsn", "gainKpe", "gainKph", the keys in Base64). The keys go into
// the crypto factory's credential slots, replacing what was there; nothing
// of them stays in the services.
class PresharedFileSystem : public FileSystem {
public:
    explicit PresharedFileSystem(const Setup& setup);

protected:
    PresharedFileSystem(const Setup& setup, int32_t type);
};

// The same, with the model-group keys of hotel TVs.
class ModelGroupFileSystem : public PresharedFileSystem {
public:
    explicit ModelGroupFileSystem(const Setup& setup);
};

}  // namespace device
}  // namespace quorvex

#endif
