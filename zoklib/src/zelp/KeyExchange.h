#ifndef QUORVEX_ZELP_KEYEXCHANGE_H
#define QUORVEX_ZELP_KEYEXCHANGE_H

#include <memory>
#include <string>

#include "ZVErr.h"

namespace quorvex {

class IZelpLib;

namespace oxta {
class DiffieHellmanWrapper;
}

namespace zelp {

class CTicketEntity;
class ClientPublicKey;
class QuorvexID;
class ServerPublicKey;

// The Diffie-Hellman exchange that gives a device account new credentials:
// registration and authentication renewal send a fresh client key and
// complete the exchange from the server's key in the answer.
class KeyExchange {
public:
    // A new key pair from the library's crypto factory and the "rc" entity
    // of its public key. ZVErr_NoMemory without a key pair (no factory),
    // ZVErr_Crypto_DHBadKey when the key cannot be encoded (the key pair is
    // then set, the client key untouched).
    static ZVErr buildRequestKey(IZelpLib& lib, std::shared_ptr<oxta::DiffieHellmanWrapper>& dh,
                                 std::shared_ptr<ClientPublicKey>& clientKey,
                                 const std::string& namespacePrefix);

    // Commits what the answer gives the account, all or nothing: the keys
    // are derived first; then, in one secure-store transaction under the
    // account lock for writing, they are stored with the client ticket, its
    // expiration and the identity (when the answer has one; without one the
    // stored identity and the cookie pair stay). For the current account the
    // factory's transient keys and the manifest cache's state go, and with
    // newSession the M-ticket and the stream download speed of the session
    // before too. ZVErr_Crypto_DHBadKey when the server key does not decode,
    // ZVErr_Crypto_FactorySetKeysFailed when no keys could be derived or
    // stored; nothing changes then.
    static ZVErr completeFromResponse(IZelpLib& lib, const CTicketEntity& ticket, const QuorvexID* identity,
                                      const ServerPublicKey& serverKey,
                                      const std::shared_ptr<oxta::DiffieHellmanWrapper>& dh,
                                      const std::string& account, bool newSession);
};

}  // namespace zelp
}  // namespace quorvex

#endif
