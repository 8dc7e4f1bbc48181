#include "WContent.h"

namespace W {

WContent::~WContent() = default;

}  // namespace W
