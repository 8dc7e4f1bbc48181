// A release build serves none of the developer's inspection paths: their
// paths are answered as any other path the local server does not know.
#include <gtest/gtest.h>

#include "InspectionPaths.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

TEST(InspectionPathsProductionTest, NoPathIsServed) {
    EXPECT_FALSE(InspectionPaths::served());
    for (const char* path : {"/velmar/surface/", "/velmar/text/", "/velmar/resource/", "/velmar/disk/"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(InspectionPaths::answer(path, InspectionPaths::Sources()).empty());
    }
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
