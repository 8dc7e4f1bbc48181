#ifndef QUORVEX_ASE_MEDIATYPE_H
#define QUORVEX_ASE_MEDIATYPE_H

#include <cstdint>

namespace quorvex {
namespace ase {

// A track's media type as the engine numbers it. Manifests may carry other
// values (tracks that take no part in selection), so any int32 is valid.
enum MediaType : int32_t {
    MEDIA_AUDIO = 0,
    MEDIA_VIDEO = 1,
};

}  // namespace ase
}  // namespace quorvex

#endif
