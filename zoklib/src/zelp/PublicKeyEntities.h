#ifndef QUORVEX_ZELP_PUBLICKEYENTITIES_H
#define QUORVEX_ZELP_PUBLICKEYENTITIES_H

#include <string>
#include <vector>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// "rs": the server's public key of a key exchange, as text exactly as
// received (the Base64 of the versioned public-key record).
class ServerPublicKey : public archiving::PrimitiveEntity<std::string> {
public:
    explicit ServerPublicKey(const std::string& namespacePrefix, const std::string& text = std::string());
    ServerPublicKey(const ServerPublicKey& other);
    ServerPublicKey& operator=(const ServerPublicKey& other) = default;

    // The key text's bytes, unchanged.
    void getBytes(std::vector<unsigned char>& bytes) const;
};

// "rc": the device's public key of a key exchange, with its attribute
// "version"; only ever written.
class ClientPublicKey : public archiving::PrimitiveEntity<std::string> {
public:
    ClientPublicKey(const std::string& namespacePrefix, const std::string& key, const std::string& version);

    bool deserialize(archiving::InputArchive&) override { return false; }
};

}  // namespace zelp
}  // namespace quorvex

#endif
