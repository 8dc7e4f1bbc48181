#ifndef QUORVEX_CRYPTO_ICRYPTOFACTORY_H
#define QUORVEX_CRYPTO_ICRYPTOFACTORY_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DiffieHellman.h"
#include "ICipherContext.h"
#include "ICryptoSigner.h"

namespace quorvex {
namespace crypto {

// Decides, per account, how the device proves its identity (headers and
// signer) and how payloads are protected (cipher context), and keeps the
// keys that key exchanges produce. Any thread may call.
class ICryptoFactory {
public:
    typedef std::pair<std::shared_ptr<ICipherContext>, std::shared_ptr<ICryptoSigner>> Contexts;

    virtual ~ICryptoFactory() = default;
    // For a cipher-specification id (0 none, 1 AES-128-ECB, 2 AES-128-CBC)
    // and an account key (empty or "0": none). Either may be empty: no
    // cipher (the payload cannot be encrypted), no signer (requests cannot
    // be signed).
    virtual Contexts createCryptoContexts(int cipherSpecId, const std::string& account) = 0;
    // A new key agreement over the built-in group.
    virtual std::shared_ptr<IDiffieHellman> createDiffieHellman() = 0;
    // Derives the client keys from the agreement and the peer's public value
    // and keeps them in memory only; false when no keys could be derived
    // (nothing changes then). The account plays no part.
    virtual bool setTransientKeys(const std::string& account, const std::shared_ptr<IDiffieHellman>& dh,
                                  const std::vector<unsigned char>& peerPublicKey) = 0;
    virtual void clearTransientKeys() = 0;
    // Derives the client keys and stores them as the account's "Kce" and
    // "Kch"; false when none could be derived or the store refused them.
    virtual bool storeAccountKeys(const std::string& account, const std::shared_ptr<IDiffieHellman>& dh,
                                  const std::vector<unsigned char>& peerPublicKey) = 0;
    virtual void clearAccountKeys(const std::string& account) = 0;
    // The device's identity type (0 to 6), for diagnostics of its users.
    virtual int32_t getAuthenticationType() = 0;
};

}  // namespace crypto
}  // namespace quorvex

#endif
