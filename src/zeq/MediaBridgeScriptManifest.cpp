#include "Manifest.h"
#include "MediaBridge.h"

namespace quorvex {
namespace zeq {

std::shared_ptr<ase::Manifest> MediaBridge::scriptManifestToManifest(const base::Variant& /*description*/,
                                                                     int32_t /*movieId*/) {
    return nullptr;
}

}  // namespace zeq
}  // namespace quorvex
