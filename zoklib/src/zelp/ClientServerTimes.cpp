#include "ClientServerTimes.h"

namespace quorvex {
namespace zelp {

ClientTimeEntity::ClientTimeEntity(const std::string& namespacePrefix, uint32_t value)
    : PrimitiveEntity(namespacePrefix, "clienttime", value) {}

ServerTimeEntity::ServerTimeEntity(const std::string& namespacePrefix, uint32_t value)
    : PrimitiveEntity(namespacePrefix, "servertime", value) {}

ClientServerTimes::ClientServerTimes(const std::string& namespacePrefix)
    : ClientServerTimes(namespacePrefix, 0, 0) {}

ClientServerTimes::ClientServerTimes(const std::string& namespacePrefix, uint32_t clientTime,
                                     uint32_t serverTime)
    : Entity(namespacePrefix, "clientservertimes"),
      m_clientTime(namespacePrefix, clientTime),
      m_serverTime(namespacePrefix, serverTime) {}

void ClientServerTimes::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_clientTime);
    archive.writeRecord(m_serverTime);
}

bool ClientServerTimes::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(m_clientTime) && archive.readRecord(m_serverTime);
}

}  // namespace zelp
}  // namespace quorvex
