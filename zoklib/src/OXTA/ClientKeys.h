#ifndef QUORVEX_OXTA_CLIENTKEYS_H
#define QUORVEX_OXTA_CLIENTKEYS_H

#include <memory>
#include <string>
#include <vector>

namespace quorvex {
namespace oxta {

// The two keys that protect the control-protocol messages, derived from a
// shared secret: the SHA-384 digest's first 16 bytes are the encryption key
// Kce (AES-128), its last 32 the HMAC key Kch (HMAC-SHA256).
class ClientKeys {
public:
    // None (logged) for a secret shorter than 48 bytes.
    static std::shared_ptr<ClientKeys> fromSharedSecret(const std::vector<unsigned char>& secret);
    // None (logged) for an identity of 8 characters or fewer.
    static std::shared_ptr<ClientKeys> fromIdentity(const std::string& identity);

    ClientKeys() = default;
    ClientKeys(const ClientKeys&) = default;
    ClientKeys& operator=(const ClientKeys&) = default;
    // Wipes the keys.
    ~ClientKeys();

    bool operator==(const ClientKeys& other) const;
    bool operator!=(const ClientKeys& other) const { return !(*this == other); }

    std::vector<unsigned char> kce;
    std::vector<unsigned char> kch;

private:
    static std::shared_ptr<ClientKeys> derive(const unsigned char* bytes, size_t length);
};

}  // namespace oxta
}  // namespace quorvex

#endif
