#include "PublicKeyEntities.h"

namespace quorvex {
namespace zelp {

ServerPublicKey::ServerPublicKey(const std::string& namespacePrefix, const std::string& text)
    : PrimitiveEntity(namespacePrefix, "rs", text) {}

ServerPublicKey::ServerPublicKey(const ServerPublicKey& other)
    : PrimitiveEntity(other.getNamespace(), "rs", other.getValue()) {}

void ServerPublicKey::getBytes(std::vector<unsigned char>& bytes) const {
    bytes.assign(getValue().begin(), getValue().end());
}

ClientPublicKey::ClientPublicKey(const std::string& namespacePrefix, const std::string& key,
                                 const std::string& version)
    : PrimitiveEntity(namespacePrefix, "rc", key) {
    setAttribute("version", version);
}

}  // namespace zelp
}  // namespace quorvex
