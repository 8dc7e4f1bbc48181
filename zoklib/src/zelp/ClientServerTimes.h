#ifndef QUORVEX_ZELP_CLIENTSERVERTIMES_H
#define QUORVEX_ZELP_CLIENTSERVERTIMES_H

#include <cstdint>
#include <string>

#include "Entity.h"

namespace quorvex {
namespace zelp {

// "clienttime": in a request the device's secure clock, in an answer the
// server's echo of it.
class ClientTimeEntity : public archiving::PrimitiveEntity<uint32_t> {
public:
    explicit ClientTimeEntity(const std::string& namespacePrefix, uint32_t value = 0);
};

// "servertime": in a request the device's wall clock in whole seconds, in an
// answer the server's time, from which the device sets its clock.
class ServerTimeEntity : public archiving::PrimitiveEntity<uint32_t> {
public:
    explicit ServerTimeEntity(const std::string& namespacePrefix, uint32_t value = 0);
};

// "clientservertimes": the clock values that every request header and every
// answer's header carry, always inside an encrypted payload.
class ClientServerTimes : public archiving::Entity {
public:
    explicit ClientServerTimes(const std::string& namespacePrefix);
    ClientServerTimes(const std::string& namespacePrefix, uint32_t clientTime, uint32_t serverTime);

    uint32_t getClientTime() const { return m_clientTime.getValue(); }
    uint32_t getServerTime() const { return m_serverTime.getValue(); }

    void serialize(archiving::OutputArchive& archive) const override;
    // Both are required: "servertime" is read only after "clienttime" was.
    bool deserialize(archiving::InputArchive& archive) override;

private:
    ClientTimeEntity m_clientTime;
    ServerTimeEntity m_serverTime;
};

}  // namespace zelp
}  // namespace quorvex

#endif
