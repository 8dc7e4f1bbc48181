#ifndef QUORVEX_OXTA_OXTACRYPTOFACTORY_H
#define QUORVEX_OXTA_OXTACRYPTOFACTORY_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ClientKeys.h"
#include "ICredentialStore.h"
#include "ICryptoFactory.h"
#include "ISystem.h"
#include "Mutex.h"

namespace quorvex {
namespace oxta {

// The one crypto factory. What it hands out follows from the account's
// client ticket, the keys of key exchanges (transient, in memory, or stored
// with the account as "Kce"/"Kch", Base64) and the device's identity type:
//
//   type  scheme                 "X-AuthenticationType"  signer     cipher key
//   0     pre-shared keys        "PSK"                   HMAC kph_  kpe_
//   1     account identity       "QuorvexID"             HMAC kph_  kpe_
//   2     X.509 certificate      "X509"                  RSA        exchanged
//   3     ECC link               "ECCLink"               placeholder exchanged
//   4     NP ticket              "NPTicket"              RSA        exchanged
//   5     model-group keys       "MGK"                   HMAC kph_  kpe_
//   6+    none set up            (none)                  none       none
//
// Types 2 to 4 send "PSK" with an HMAC over the exchanged key once a key
// exchange has given one; an account with a client ticket sends "CTicket"
// and "X-CTicket" with its stored keys, whatever the type. A signer is never
// made over an empty key: no key means no signer, so that nothing goes out
// "signed" with a key anyone knows.
//
// The device credentials (kpe_, kph_, x509Certificate_, x509PrivateKey_)
// are written by the device layer while it is built, before the factory is
// used, and only read afterwards.
class OxtaCryptoFactory : public crypto::ICryptoFactory {
public:
    OxtaCryptoFactory(std::shared_ptr<device::ISystem> system, std::shared_ptr<ICredentialStore> store);

    Contexts createCryptoContexts(int cipherSpecId, const std::string& account) override;
    std::shared_ptr<crypto::IDiffieHellman> createDiffieHellman() override;
    bool setTransientKeys(const std::string& account, const std::shared_ptr<crypto::IDiffieHellman>& dh,
                          const std::vector<unsigned char>& peerPublicKey) override;
    void clearTransientKeys() override;
    bool storeAccountKeys(const std::string& account, const std::shared_ptr<crypto::IDiffieHellman>& dh,
                          const std::vector<unsigned char>& peerPublicKey) override;
    void clearAccountKeys(const std::string& account) override;
    int32_t getAuthenticationType() override;

    // Serialises the choices and guards the transient keys.
    static base::Mutex& mutex();
    static std::vector<unsigned char> transientKce_;
    static std::vector<unsigned char> transientKch_;
    static std::vector<unsigned char> kpe_;
    static std::vector<unsigned char> kph_;
    static std::string x509Certificate_;
    static std::string x509PrivateKey_;

private:
    std::shared_ptr<crypto::ICryptoSigner> createSigner(const std::vector<unsigned char>& cTicket,
                                                        const std::vector<unsigned char>& accountKch,
                                                        const std::string& account);
    // The client keys of the agreement with the peer; none when the secret
    // cannot be computed or is too short.
    static std::shared_ptr<ClientKeys> deriveKeys(const std::shared_ptr<crypto::IDiffieHellman>& dh,
                                                  const std::vector<unsigned char>& peerPublicKey);

    const std::shared_ptr<device::ISystem> system_;
    const std::shared_ptr<ICredentialStore> store_;
};

}  // namespace oxta
}  // namespace quorvex

#endif
