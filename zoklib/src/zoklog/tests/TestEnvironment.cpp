// The disk store's folder in a temporary folder of this test program's own,
// not the device's default.
#include "CacheFolderEnvironment.h"

namespace {

::testing::Environment* const cacheFolder =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::CacheFolderEnvironment);

}  // namespace
