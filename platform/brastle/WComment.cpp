#include "WComment.h"

namespace W {

WVBComment::~WVBComment() = default;
WComment::~WComment() = default;

}  // namespace W
