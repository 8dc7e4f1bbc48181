#ifndef QUORVEX_VELMAR_NETWORKDISKCACHE_H
#define QUORVEX_VELMAR_NETWORKDISKCACHE_H

#include <cstdint>
#include <memory>

#include "DataBuffer.h"

namespace quorvex {
namespace application {
namespace velmar {

class NetworkRequest;

// The network manager's road through the process's disk cache: every call
// does nothing (or answers no) while there is no disk cache.
class NetworkDiskCache {
public:
    // A disk cache exists.
    static bool exists();
    // A disk cache exists and its capacity is not 0.
    static bool available();
    // Hands the request to the disk cache as a read; false when there is no
    // cache or it refused the read. A synchronous request is waited for.
    static bool read(const std::shared_ptr<NetworkRequest>& request);
    // Offers the answer of the request for storage.
    static void write(int32_t status, const std::shared_ptr<NetworkRequest>& request);
    static void remove(const base::DataBuffer& key);
    static void recordMiss();
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
