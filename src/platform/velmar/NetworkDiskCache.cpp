#include "NetworkDiskCache.h"

#include "NetworkRequest.h"

namespace quorvex {
namespace application {
namespace velmar {

bool NetworkDiskCache::exists() {
    return false;
}

bool NetworkDiskCache::available() {
    return false;
}

bool NetworkDiskCache::read(const std::shared_ptr<NetworkRequest>&) {
    return false;
}

void NetworkDiskCache::write(int32_t, const std::shared_ptr<NetworkRequest>&) {}

void NetworkDiskCache::remove(const base::DataBuffer&) {}

void NetworkDiskCache::recordMiss() {}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
