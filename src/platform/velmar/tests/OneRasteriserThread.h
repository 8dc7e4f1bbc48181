#pragma once

#include <cstdlib>

namespace quorvex {
namespace application {
namespace velmar {
namespace test {

// One rasteriser thread: the driver's own threads are invisible to a race
// detector. Set before the first display opens (at the program's start).
inline const int kOneRasteriserThread = setenv("LP_NUM_THREADS", "0", 0);

}  // namespace test
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
