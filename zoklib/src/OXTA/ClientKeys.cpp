#include "ClientKeys.h"

#include <openssl/crypto.h>

#include "Digester.h"
#include "Log.h"

namespace quorvex {
namespace oxta {

namespace {

const size_t kDigestSize = 48;
const size_t kKceSize = 16;

}  // namespace

std::shared_ptr<ClientKeys> ClientKeys::derive(const unsigned char* bytes, size_t length) {
    crypto::Digester digester(crypto::DigestAlgo::sha384());
    digester.init();
    digester.update(bytes, length);
    const std::vector<unsigned char> digest = digester.final();
    if (digest.size() != kDigestSize) {
        base::Log::error(TRACE_ZELP_AUTH, "invalid digest output size");
        return nullptr;
    }
    auto keys = std::make_shared<ClientKeys>();
    keys->kce.assign(digest.begin(), digest.begin() + kKceSize);
    keys->kch.assign(digest.begin() + kKceSize, digest.end());
    return keys;
}

std::shared_ptr<ClientKeys> ClientKeys::fromSharedSecret(const std::vector<unsigned char>& secret) {
    if (secret.size() < kDigestSize) {
        base::Log::error(TRACE_ZELP_AUTH, "shared secret too small");
        return nullptr;
    }
    return derive(secret.data(), secret.size());
}

std::shared_ptr<ClientKeys> ClientKeys::fromIdentity(const std::string& identity) {
    if (identity.size() <= 8) {
        base::Log::error(TRACE_ZELP_AUTH, "ShopperID/esn length (%zu) < %d", identity.size(), 9);
        return nullptr;
    }
    return derive(reinterpret_cast<const unsigned char*>(identity.data()), identity.size());
}

ClientKeys::~ClientKeys() {
    OPENSSL_cleanse(kce.data(), kce.size());
    OPENSSL_cleanse(kch.data(), kch.size());
}

bool ClientKeys::operator==(const ClientKeys& other) const {
    return this == &other || (kce == other.kce && kch == other.kch);
}

}  // namespace oxta
}  // namespace quorvex
