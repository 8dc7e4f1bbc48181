#ifndef QUORVEX_DEVICE_X509FILESYSTEM_H
#define QUORVEX_DEVICE_X509FILESYSTEM_H

#include <stdexcept>

#include "FileSystem.h"

namespace quorvex {
namespace device {

// An identity by X.509 certificate and private key, read from PEM files:
// the certificate's common name is the ESN, the two texts go into the
// crypto factory's credential slots. A certificate that cannot be read or
// parsed throws std::runtime_error out of the constructor.
class X509FileSystem : public FileSystem {
public:
    X509FileSystem(const std::string& certificatePath, const std::string& keyPath,
                   const std::string& systemDataPath, const Setup& setup);
};

// An identity of a given ESN over an ECC link; the device library never
// chooses it.
class ECCLinkFileSystem : public FileSystem {
public:
    ECCLinkFileSystem(const std::string& esn, const std::string& systemDataPath, const Setup& setup)
        : FileSystem(setup, systemDataPath) {
        setIdentity(ECCLink, esn);
    }
};

}  // namespace device
}  // namespace quorvex

#endif
