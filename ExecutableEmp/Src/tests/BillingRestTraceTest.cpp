// The REST thread's transfers in curl's trace on standard error: a debug
// build traces them, to follow a purchase by hand; a release build never
// does, as the trace would carry the requests' headers and bodies. Compiled
// in both kinds (the release tests compile it as release).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "BillingTestWorld.h"
#include "BuildKind.h"
#include "CapturedOutput.h"

namespace {

using namespace billingtest;

TEST_F(BillingRestTest, CurlTracesARequestOnlyOutsideReleaseBuilds) {
    const std::string body = "{\n   \"AToken\" : \"t\"\n}\n";
    quorvex::test::CapturedOutput err(STDERR_FILENO);
    const ResultTask::Seen result = request(std::string(kGatewayUrl) + "/GetAuth/Multi", body);
    EXPECT_EQ(200, result.status);
    ASSERT_EQ(1u, world->requests().size());
    // curl's lines of a request: what it sent ("> ") and its connection ("* ").
    const std::string trace = err.text();
    EXPECT_EQ(!quorvex::base::kReleaseBuild, err.linesWith("> POST /GetAuth/Multi") == 1) << trace;
    EXPECT_EQ(!quorvex::base::kReleaseBuild, trace.find("* Connected to ") != std::string::npos) << trace;
}

}  // namespace
