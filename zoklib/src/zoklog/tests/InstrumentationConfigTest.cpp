#include <gtest/gtest.h>

#include "Configuration.h"
#include "InstrumentationTestSupport.h"
#include "SystemData.h"
#include "TempDir.h"

namespace quorvex {
namespace zoklog {
namespace test {
namespace {

using base::Variant;
using quorvex::test::ScopedRecordingSink;

// The switches as the service sets them: through the "streaming" group and
// the control protocol's parameters in the real system data.
class InstrumentationConfigTest : public InstrumentationFixture {
protected:
    void SetUp() override {
        base::Configuration::dataPath = folder.path();
        base::Configuration::cachePath = folder.path() + "/cache";
        application.reset(new ApplicationStandIn("ESN-1", folder.path()));
        systemData = application->systemData();
        listener = std::make_shared<RecordingListener>();
        Instrumentation::addListener(listener);
        Instrumentation::start();
        settle();  // the collector has registered its configuration listener
    }
    void TearDown() override {
        Instrumentation::shutdown();
        base::Configuration::dataPath = savedDataPath;
        base::Configuration::cachePath = savedCachePath;
    }

    // Posts one event of each name, delivers, and returns the batch.
    std::string deliver(const std::vector<std::string>& names) {
        for (const std::string& name : names) Instrumentation::event(name, Variant());
        seen += names.size();
        EXPECT_TRUE(listener->waitFor(seen));
        Instrumentation::control(Instrumentation::Event::Flush);
        settle();
        const std::vector<std::string> all = batches(*log);
        return all.empty() ? std::string() : all.back();
    }

    const std::string savedDataPath = base::Configuration::dataPath;
    const std::string savedCachePath = base::Configuration::cachePath;
    quorvex::test::TempDir folder;
    std::unique_ptr<ApplicationStandIn> application;
    std::shared_ptr<config::SystemData> systemData;
    std::shared_ptr<RecordingListener> listener;
    ScopedRecordingSink log;
    size_t seen = 0;
};

TEST_F(InstrumentationConfigTest, AStreamingGroupWithoutInstrumentationKeysIsIgnored) {
    systemData->setSystemFileGroup("streaming", {{"bwReportWindow", "1000"}});
    settle();
    const std::string lines = log->joined(TRACE_INSTRUMENTATION);
    EXPECT_NE(std::string::npos,
              lines.find("STREAMING CONFIGURATION PARAMETERS CHANGED\n"
                         "  PARAMETERS DO NOT INCLUDE INSTRUMENTATION SETTINGS, IGNORING"));
    EXPECT_EQ(std::string::npos, lines.find("UPDATING SWITCHES"));
}

TEST_F(InstrumentationConfigTest, TheStreamingGroupAndTheControlProtocolFilterCategories) {
    systemData->setSystemFileGroup("streaming", {{"instrumentation.only.events", "media.open"}});
    EXPECT_EQ(R"([["media.open",)", deliver({"ui.key", "media.open"}).substr(0, 15));
    EXPECT_NE(std::string::npos, log->joined(TRACE_INSTRUMENTATION).find("ONLY EVENTS = media.open"));

    // The control protocol's list wins over the group's.
    systemData->setInstrumentationEvents("ui.key");
    const std::string batch = deliver({"ui.key", "media.open"});
    EXPECT_NE(std::string::npos, batch.find("ui.key"));
    EXPECT_EQ(std::string::npos, batch.find("media.open"));
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_INSTRUMENTATION).find("  ZELP : INSTRUMENTATION EVENTS  = [ui.key]"));
}

TEST_F(InstrumentationConfigTest, SwitchedStateChangesReachTheListeners) {
    systemData->setSystemFileGroup("streaming", {{"instrumentation.switched.enabled", "false"}});
    settle();  // each change is read when it is handled
    systemData->setSystemFileGroup("streaming", {{"instrumentation.switched.enabled", "true"}});
    settle();
    EXPECT_EQ((std::vector<bool>{false, true}), listener->switched());
}

TEST_F(InstrumentationConfigTest, TheControlProtocolTurnsInstrumentationOffForGood) {
    systemData->setSystemFileGroup("streaming", {{"instrumentation.enabled", "true"}});
    systemData->setInstrumentationEnabled(false);
    ASSERT_TRUE(eventually([&] {
        return log->joined(TRACE_INSTRUMENTATION).find("INSTRUMENTATION IS OFF, THREAD EXITING") !=
               std::string::npos;
    }));
    EXPECT_NE(std::string::npos,
              log->joined(TRACE_INSTRUMENTATION).find("  ZELP : INSTRUMENTATION ENABLED = false"));
    const base::Stopwatch watch;
    Instrumentation::event("dropped", Variant());
    EXPECT_TRUE(Instrumentation::popStash().empty());
    EXPECT_LT(watch.elapsed(), 1000.0) << "a closed queue answers at once";
    systemData->setInstrumentationEnabled(true);
    Instrumentation::control(Instrumentation::Event::Flush);
    EXPECT_TRUE(batches(*log).empty());
}

}  // namespace
}  // namespace test
}  // namespace zoklog
}  // namespace quorvex
