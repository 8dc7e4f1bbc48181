// What the application sets up before any control-protocol exchange, done
// once for this test program: OpenSSL, seeded; and the disk store's folder
// in a temporary folder of the program's own, not the device's default.
#include "CacheFolderEnvironment.h"
#include "SeededOpenSSL.h"

namespace {

::testing::Environment* const seededOpenSSL =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::SeededOpenSSL);
::testing::Environment* const cacheFolder =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::CacheFolderEnvironment);

}  // namespace
