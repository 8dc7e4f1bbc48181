#include "WGroup.h"

namespace W {

WGroup::~WGroup() = default;

}  // namespace W
