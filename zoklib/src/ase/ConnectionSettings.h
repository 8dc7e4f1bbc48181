#ifndef QUORVEX_ASE_CONNECTIONSETTINGS_H
#define QUORVEX_ASE_CONNECTIONSETTINGS_H

#include <cstdint>

namespace quorvex {
namespace ase {

// How a track's downloads use connections. A record that is not pipelined
// always carries one connection, one of them primary.
struct ConnectionSettings {
    bool pipelined = false;
    uint32_t connectionCount = 1;
    uint32_t primaryConnectionCount = 1;
    // 0 when not configured.
    uint32_t socketReceiveBufferSize = 0;

    bool operator==(const ConnectionSettings& other) const {
        return pipelined == other.pipelined && connectionCount == other.connectionCount &&
               primaryConnectionCount == other.primaryConnectionCount &&
               socketReceiveBufferSize == other.socketReceiveBufferSize;
    }
};

}  // namespace ase
}  // namespace quorvex

#endif
