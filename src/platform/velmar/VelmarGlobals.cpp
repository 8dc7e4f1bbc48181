#include "VelmarGlobals.h"

#include <algorithm>
#include <cmath>

namespace quorvex {
namespace application {
namespace velmar {

bool fuzzyCompare(float a, float b) {
    const float difference = a - b;
    const double bound =
        static_cast<double>(std::max(std::fabs(a), std::fabs(b))) * static_cast<double>(0.00001f);
    // Written so that a NaN on either side answers false.
    return static_cast<double>(std::fabs(difference)) <= bound;
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
