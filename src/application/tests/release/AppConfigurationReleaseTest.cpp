// Built as a release build: a script sent to the system object is never
// evaluated, even with evaluation turned on in the settings.
#include <gtest/gtest.h>

#include "AppConfiguration.h"
#include "Request.h"
#include "SystemBridge.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace application {
namespace {

using base::Variant;

TEST(AppConfigurationRelease, ScriptsAreNeverEvaluated) {
    zeq::test::HubFixture fixture;
    ASSERT_TRUE(fixture.start());
    ASSERT_TRUE(fixture.hub->addObject("zoka", std::make_shared<SystemBridge>()));
    const std::shared_ptr<zeq::test::RecordingConnection> connection = fixture.connect("ui", {"zoka.system"});
    AppConfiguration::enableScriptEval = true;
    EXPECT_FALSE(AppConfiguration::scriptEvaluationAllowed());
    Variant eval;
    eval["object"] = "zoka.system";
    eval["method"] = "eval";
    eval["script"] = "alert(1)";
    EXPECT_FALSE(fixture.hub->processRequest(zeq::Request(eval, 1)).boolean());
    AppConfiguration::enableScriptEval = false;
    for (const zeq::Response& written : connection->written())
        EXPECT_FALSE(written.type == zeq::MessageType::Event && written.name == "evaluate") << written.name;
}

}  // namespace
}  // namespace application
}  // namespace quorvex
