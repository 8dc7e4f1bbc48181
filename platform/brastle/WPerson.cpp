#include "WPerson.h"

namespace W {

WVBUser::~WVBUser() = default;
WPerson::~WPerson() = default;

}  // namespace W
