// The start banner says the build kind the application was built as. The
// file runs in the folder's tests and, built as release, in its release
// tests, beside the application built the same way.
#include <gtest/gtest.h>

#include <string>

#include "BuildKind.h"
#include "CapturedOutput.h"
#include "HTTPApplication.h"

namespace quorvex {
namespace application {
namespace {

TEST(ApplicationBanner, SaysTheBuildKind) {
    test::CapturedOutput out;
    { http::HTTPApplication application; }
    const std::string kind =
        base::kReleaseBuild ? "[DEBUG:no] [PRODUCTION:yes]" : "[DEBUG:yes] [PRODUCTION:no]";
    const std::string banner =
        "\nZOK 4.0.64-release-2239055 (2013.2.64::2013.2.64) - " + kind + " [TRELK: 2013.2]\n";
    EXPECT_EQ(0u, out.text().find(banner)) << out.text();
}

}  // namespace
}  // namespace application
}  // namespace quorvex
