#include "ContentProfileName.h"

#include "ContentProfileEntities.h"

namespace quorvex {
namespace zeq {

std::string contentProfileName(ContentProfile profile) {
    return zelp::contentProfileToName(profile);
}

}  // namespace zeq
}  // namespace quorvex
