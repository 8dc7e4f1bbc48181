// What the application sets up before any control-protocol exchange, done
// once for this test program: OpenSSL, seeded.
#include "SeededOpenSSL.h"

namespace {

::testing::Environment* const seededOpenSSL =
    ::testing::AddGlobalTestEnvironment(new quorvex::test::SeededOpenSSL);

}  // namespace
