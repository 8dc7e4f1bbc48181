#include "OxtaCryptoFactory.h"

#include <openssl/crypto.h>

#include "Base64.h"
#include "Cipher.h"
#include "CipherSpec.h"
#include "CryptoSigner.h"
#include "Log.h"
#include "X509Cert.h"

namespace quorvex {
namespace oxta {

namespace {

const char kKce[] = "Kce";
const char kKch[] = "Kch";

bool hasAccount(const std::string& account) {
    return !account.empty() && account != "0";
}

std::vector<unsigned char> storedKey(ICredentialStore& store, const std::string& account, const char* name) {
    const std::string text = store.secureStoreGetIn(account, name);
    return base::Base64::decodeBytes(std::vector<unsigned char>(text.begin(), text.end()));
}

std::string base64(const std::vector<unsigned char>& bytes) {
    const std::vector<unsigned char> text = base::Base64::encodeBytes(bytes);
    return std::string(text.begin(), text.end());
}

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

void wipe(std::vector<unsigned char>& bytes) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
}

// An HMAC signer over the key, or none (logged) for an empty key.
std::shared_ptr<crypto::ICryptoSigner> hmacSigner(const crypto::HeaderList& headers,
                                                  const std::vector<unsigned char>& key, const char* keyName,
                                                  const std::string& account) {
    if (key.empty()) {
        base::Log::error(TRACE_CRYPTO, "no %s for account '%s': requests cannot be signed", keyName,
                         account.c_str());
        return nullptr;
    }
    return std::make_shared<crypto::CryptoSignerHmac>(headers, key);
}

}  // namespace

std::vector<unsigned char> OxtaCryptoFactory::transientKce_;
std::vector<unsigned char> OxtaCryptoFactory::transientKch_;
std::vector<unsigned char> OxtaCryptoFactory::kpe_;
std::vector<unsigned char> OxtaCryptoFactory::kph_;
std::string OxtaCryptoFactory::x509Certificate_;
std::string OxtaCryptoFactory::x509PrivateKey_;

base::Mutex& OxtaCryptoFactory::mutex() {
    static base::Mutex mutex(MutexRank_OxtaCryptoFactory, "OxtaCryptoFactory");
    return mutex;
}

OxtaCryptoFactory::OxtaCryptoFactory(std::shared_ptr<device::ISystem> system,
                                     std::shared_ptr<ICredentialStore> store)
    : system_(std::move(system)), store_(std::move(store)) {}

int32_t OxtaCryptoFactory::getAuthenticationType() {
    return system_ ? system_->getAuthenticationType() : 6;
}

crypto::ICryptoFactory::Contexts OxtaCryptoFactory::createCryptoContexts(int cipherSpecId,
                                                                         const std::string& account) {
    std::vector<unsigned char> kce, kch, cTicket;
    if (hasAccount(account) && store_) {
        kce = storedKey(*store_, account, kKce);
        kch = storedKey(*store_, account, kKch);
        cTicket = store_->cTicket(account);
    }

    base::ScopedMutex lock(mutex());
    std::shared_ptr<crypto::ICipherContext> cipher;
    std::shared_ptr<const CipherSpec> spec;
    if (cipherSpecId == 0)
        cipher = std::make_shared<NullCipher>();
    else if (cipherSpecId == 1)
        spec = CipherSpec::aes128Ecb();
    else if (cipherSpecId == 2)
        spec = CipherSpec::aes128Cbc();
    if (spec) {
        if (!cTicket.empty()) {
            // Without a stored key this cipher fails every message: never clear.
            cipher = std::make_shared<SoftwareKeyCipher>(spec, kce);
        } else {
            switch (getAuthenticationType()) {
                case 0:
                case 1:
                case 5:
                    cipher = std::make_shared<SoftwareKeyCipher>(spec, kpe_);
                    break;
                case 2:
                case 3:
                case 4:
                    if (!transientKce_.empty())
                        cipher = std::make_shared<SoftwareKeyCipher>(spec, transientKce_);
                    else if (!kce.empty())
                        cipher = std::make_shared<SoftwareKeyCipher>(spec, kce);
                    break;
                default:
                    break;
            }
        }
    }
    Contexts contexts(cipher, createSigner(cTicket, kch, account));
    wipe(kce);
    wipe(kch);
    return contexts;
}

std::shared_ptr<crypto::ICryptoSigner> OxtaCryptoFactory::createSigner(
    const std::vector<unsigned char>& cTicket, const std::vector<unsigned char>& accountKch,
    const std::string& account) {
    crypto::HeaderList headers;
    headers.emplace_back("X-ESN", system_ ? system_->getEsn() : std::string());
    std::string model;
    if (system_ && system_->getDeviceModel(model)) headers.emplace_back("X-DeviceModel", model);

    if (!cTicket.empty()) {
        headers.emplace_back("X-AuthenticationType", "CTicket");
        headers.emplace_back("X-CTicket", text(cTicket));
        return hmacSigner(headers, accountKch, "stored HMAC key \"Kch\"", account);
    }

    const int32_t type = getAuthenticationType();
    const std::vector<unsigned char>& exchanged = !transientKch_.empty() ? transientKch_ : accountKch;
    if ((type == 2 || type == 3 || type == 4) && !exchanged.empty()) {
        headers.emplace_back("X-AuthenticationType", "PSK");
        return hmacSigner(headers, exchanged, "exchanged HMAC key", account);
    }
    switch (type) {
        case 0:
            headers.emplace_back("X-AuthenticationType", "PSK");
            return hmacSigner(headers, kph_, "device HMAC key", account);
        case 1:
            headers.emplace_back("X-AuthenticationType", "QuorvexID");
            headers.emplace_back("X-QuorvexID", store_ ? store_->quorvexId().first : std::string());
            return hmacSigner(headers, kph_, "device HMAC key", account);
        case 2: {
            const std::unique_ptr<X509Cert> certificate = X509Cert::loadFromPEMStr(x509Certificate_);
            if (!certificate) {
                base::Log::error(TRACE_CRYPTO,
                                 "the device certificate does not parse: requests cannot be signed");
                return nullptr;
            }
            headers.emplace_back("X-AuthenticationType", "X509");
            headers.emplace_back("X-X509Certificate", text(certificate->encodeBase64()));
            return std::make_shared<crypto::CryptoSignerPK>(headers, x509PrivateKey_);
        }
        case 3:
            headers.emplace_back("X-AuthenticationType", "ECCLink");
            return std::make_shared<crypto::CryptoSignerECCLink>(headers);
        case 4: {
            const std::shared_ptr<device::NPTicket> ticket = store_ ? store_->npTicket() : nullptr;
            if (!ticket || !ticket->isValid()) return nullptr;
            headers.emplace_back("X-AuthenticationType", "NPTicket");
            headers.emplace_back("X-NPTicket", base64(ticket->getTicket()));
            return std::make_shared<crypto::CryptoSignerPK>(headers, ticket->getPrivateKey());
        }
        case 5:
            headers.emplace_back("X-AuthenticationType", "MGK");
            return hmacSigner(headers, kph_, "device HMAC key", account);
        default:
            // No identity is set up: there is no key to sign with.
            return nullptr;
    }
}

std::shared_ptr<crypto::IDiffieHellman> OxtaCryptoFactory::createDiffieHellman() {
    return std::make_shared<crypto::DiffieHellman>(std::string());
}

std::shared_ptr<ClientKeys> OxtaCryptoFactory::deriveKeys(const std::shared_ptr<crypto::IDiffieHellman>& dh,
                                                          const std::vector<unsigned char>& peerPublicKey) {
    const auto agreement = std::dynamic_pointer_cast<crypto::DiffieHellman>(dh);
    if (!agreement) return nullptr;
    agreement->computeSharedSecret(peerPublicKey);
    std::vector<unsigned char> secret = agreement->getSharedSecret();
    if (secret.empty()) return nullptr;
    size_t zeros = 0;
    while (zeros < secret.size() && secret[zeros] == 0) ++zeros;
    std::vector<unsigned char> significant(secret.begin() + zeros, secret.end());
    wipe(secret);
    std::shared_ptr<ClientKeys> keys = ClientKeys::fromSharedSecret(significant);
    wipe(significant);
    return keys;
}

bool OxtaCryptoFactory::setTransientKeys(const std::string&,
                                         const std::shared_ptr<crypto::IDiffieHellman>& dh,
                                         const std::vector<unsigned char>& peerPublicKey) {
    const std::shared_ptr<ClientKeys> keys = deriveKeys(dh, peerPublicKey);
    if (!keys) return false;
    base::ScopedMutex lock(mutex());
    wipe(transientKce_);
    wipe(transientKch_);
    transientKce_ = keys->kce;
    transientKch_ = keys->kch;
    return true;
}

void OxtaCryptoFactory::clearTransientKeys() {
    base::ScopedMutex lock(mutex());
    wipe(transientKce_);
    wipe(transientKch_);
    transientKce_.clear();
    transientKch_.clear();
}

bool OxtaCryptoFactory::storeAccountKeys(const std::string& account,
                                         const std::shared_ptr<crypto::IDiffieHellman>& dh,
                                         const std::vector<unsigned char>& peerPublicKey) {
    const std::shared_ptr<ClientKeys> keys = deriveKeys(dh, peerPublicKey);
    if (!keys || !store_) return false;
    base::ScopedMutex lock(mutex());
    store_->secureStoreBeginTransaction();
    const ZVErr kce = store_->secureStoreSetIn(account, kKce, base64(keys->kce));
    const ZVErr kch = store_->secureStoreSetIn(account, kKch, base64(keys->kch));
    const ZVErr commit = store_->secureStoreCommit();
    const ZVErr& failure = !kce.ok() ? kce : !kch.ok() ? kch : commit;
    if (!failure.ok()) {
        base::Log::error(TRACE_CRYPTO, "storing the exchanged keys of account '%s' failed: %s",
                         account.c_str(), failure.toString().c_str());
        return false;
    }
    return true;
}

void OxtaCryptoFactory::clearAccountKeys(const std::string& account) {
    if (!store_) return;
    base::ScopedMutex lock(mutex());
    store_->secureStoreBeginTransaction();
    store_->secureStoreSetIn(account, kKce, std::string());
    store_->secureStoreSetIn(account, kKch, std::string());
    store_->secureStoreCommit();
}

}  // namespace oxta
}  // namespace quorvex
