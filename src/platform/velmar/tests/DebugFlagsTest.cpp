// The developer's switches: names and aliases, the option that flips them
// at start-up, the two listings, and the redraw that some of them ask for.
#include "DebugFlags.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Animation.h"
#include "LogRecorder.h"
#include "RuntimeFolder.h"
#include "Screen.h"
#include "TempDir.h"
#include "TraceArea.h"
#include "VelmarApplication.h"
#include "VelmarConfiguration.h"
#include "WaitFor.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

class DebugFlagsTest : public ::testing::Test {
protected:
    void SetUp() override { allOff(); }
    void TearDown() override {
        allOff();
        VelmarConfiguration::values.debugFlags.clear();
    }
    static void allOff() {
        for (const DebugFlags::Flag* row = DebugFlags::table(); row->name; ++row)
            if (row->value) row->value->store(false);
    }
    static std::vector<std::string> uiEngineTexts(const quorvex::test::RecordingSink& sink) {
        return sink.texts(TRACE_UI_ENGINE);
    }
    static bool contains(const std::vector<std::string>& texts, const std::string& text) {
        for (const std::string& t : texts)
            if (t == text) return true;
        return false;
    }
};

TEST_F(DebugFlagsTest, NamesAliasesAndValues) {
    quorvex::test::ScopedRecordingSink log;
    const base::Variant null;
    struct Case {
        const char* name;
        base::Variant value;
        int result;
        const std::atomic<bool>* flag;
        bool after;
    };
    const Case cases[] = {
        {"properties", base::Variant(true), 1, &DebugFlags::debugWidgetProperties, true},
        {"debugWidgetProperties", base::Variant(false), 0, &DebugFlags::debugWidgetProperties, false},
        {"drawWidgetCache", null, 1, &DebugFlags::drawWidgetCache, true},  // null inverts
        {"drawWidgetCache", null, 0, &DebugFlags::drawWidgetCache, false},
        {"widgetcache", base::Variant("true"), 1, &DebugFlags::drawWidgetCache, true},
        {"drawWidgetCache", base::Variant("false"), 0, &DebugFlags::drawWidgetCache, false},
        {"text", base::Variant(int64_t(7)), 1, &DebugFlags::drawTextRectangles, true},
        {"text", base::Variant(0.0), 0, &DebugFlags::drawTextRectangles, false},
        {"textruns", base::Variant("maybe"), 1, &DebugFlags::drawTextRunRectangles, true},  // no conversion
        {"testAnimationNoIdle", base::Variant(true), 1, &DebugFlags::testAnimationNoIdle, true},
        {"testNetworkSecure", base::Variant(true), 1, &DebugFlags::testNetworkSecure, true},
        {"group", base::Variant(true), -1, nullptr, false},
        {"Widget", base::Variant(true), -1, &DebugFlags::drawWidgetRectangles, false},  // case matters
        {"nosuchflag", null, -1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, DebugFlags::set(c.name, c.value));
        if (c.flag) {
            EXPECT_EQ(c.after, c.flag->load());
        }
        const std::string expected =
            c.result < 0 ? std::string("Cannot find debug: ") + c.name
                         : std::string("Debug: ") + c.name + (c.after ? ": enabled" : ": disabled");
        EXPECT_TRUE(contains(uiEngineTexts(*log), expected)) << log->lines();
    }
}

TEST_F(DebugFlagsTest, OptionFlipsEachNamedFlagThenPrintsTheListing) {
    quorvex::test::ScopedRecordingSink log;
    VelmarConfiguration::values.debugFlags = "widget, screen,,debugWidgetLayout properties properties nope";
    ::testing::internal::CaptureStdout();
    DebugFlags::init();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(DebugFlags::drawWidgetRectangles);
    EXPECT_TRUE(DebugFlags::drawScreenRectangles);
    EXPECT_TRUE(DebugFlags::debugWidgetLayout);
    EXPECT_FALSE(DebugFlags::debugWidgetProperties);  // named twice
    EXPECT_TRUE(contains(uiEngineTexts(*log), "Cannot find debug: nope"));
    EXPECT_NE(std::string::npos,
              out.find("\nWidgets:\n Debug: drawWidgetRectangles     : Render: area: enabled\n"
                       " Debug: drawWidgetCache          : Render: cache updates: disabled\n"))
        << out;
    EXPECT_NE(std::string::npos,
              out.find("\nScreen:\n Debug: drawScreenRectangles     : Render: area: enabled\n"
                       " Debug: debugScreenRender        : Debug: render: disabled\n"))
        << out;
    // Hidden rows stay out, and with them groups that have nothing else.
    for (const char* hidden :
         {"DiskCache:", "Animation:", "Network:", "debugScreenIdle", "testScreenFullRender"})
        EXPECT_EQ(std::string::npos, out.find(hidden)) << hidden;

    // An empty option changes nothing and prints nothing.
    VelmarConfiguration::values.debugFlags.clear();
    ::testing::internal::CaptureStdout();
    DebugFlags::init();
    EXPECT_EQ("", ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(DebugFlags::drawWidgetRectangles);
}

TEST_F(DebugFlagsTest, ListingsInTheLog) {
    DebugFlags::drawWidgetRectangles = true;
    struct Case {
        const char* name;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"help",
         {" Widgets:", " [X]      drawWidgetRectangles - Render: area (widget)",
          " [ ]     debugWidgetProperties - Debug: properties (properties)",
          " [ ]         debugWidgetLayout - Debug: layout",
          " Screen:", " [ ]         debugScreenRender - Debug: render"},
         {" DiskCache:", " Animation:", " Network:", " [ ]           debugScreenIdle - Debug: idle"}},
        {"", {" Widgets:"}, {" Network:"}},
        {"help_all",
         {" Widgets:", " DiskCache:", " [ ]             testDiskCache - Test: forced disk cache",
          " Animation:", " Network:", " [ ]         testNetworkSecure - Test: trusted network",
          " [ ]           debugScreenIdle - Debug: idle",
          " [ ]      testScreenFullRender - Test: full screen draws"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quorvex::test::ScopedRecordingSink log;
        EXPECT_EQ(1, DebugFlags::set(c.name, base::Variant()));
        const auto texts = uiEngineTexts(*log);
        for (const std::string& line : c.shown)
            EXPECT_TRUE(contains(texts, line)) << line << "\n" << log->lines();
        for (const std::string& line : c.absent) EXPECT_FALSE(contains(texts, line)) << line;
        EXPECT_FALSE(contains(texts, " [ ]                    widget - ")) << "aliases never listed alone";
    }
}

TEST_F(DebugFlagsTest, RedrawFlagsPurgeTheTreeAndUpdateTheWholeScreen) {
    quorvex::test::TempDir folder;
    quorvex::test::useRuntimeFolder(folder.path(), "esn=FLAGS-0001\nsoftwareVersion=1\n");
    std::vector<std::string> words = {"velmar", "--screen-width", "1280", "--screen-height", "720"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    int argc = static_cast<int>(argv.size());
    ASSERT_TRUE(VelmarConfiguration::parse(argc, argv.data(), VelmarConfiguration::getOptions()));

    std::vector<unsigned> purges;
    DebugFlags::setTreePurge([&](unsigned kinds) { purges.push_back(kinds); });
    // Without an application there is no screen to refresh.
    EXPECT_EQ(1, DebugFlags::set("widget", base::Variant(true)));
    EXPECT_TRUE(purges.empty());
    {
        VelmarApplication app(0, nullptr);
        // In place of the application's own purge of its tree.
        DebugFlags::setTreePurge([&](unsigned kinds) { purges.push_back(kinds); });
        std::mutex mutex;
        std::vector<std::shared_ptr<VelmarEvent>> posted;
        Animation::setHost(app.screen(), [&](std::shared_ptr<VelmarEvent> event) {
            std::lock_guard<std::mutex> lock(mutex);
            posted.push_back(std::move(event));
        });
        Animation::restart();  // the thread renders into the host's screen
        ASSERT_TRUE(quorvex::test::waitFor([&] { return app.screen()->frames() >= 1; }));
        const unsigned frames = app.screen()->frames();
        auto takePosted = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<std::shared_ptr<VelmarEvent>> taken;
            taken.swap(posted);
            return taken;
        };
        takePosted();

        EXPECT_EQ(0, DebugFlags::set("properties", base::Variant(false)));  // no redraw bit
        EXPECT_TRUE(purges.empty());
        EXPECT_TRUE(takePosted().empty());

        EXPECT_EQ(0, DebugFlags::set("drawWidgetRectangles", base::Variant(false)));
        EXPECT_EQ(std::vector<unsigned>{DebugFlags::kPurgeAll}, purges);
        auto events = takePosted();
        ASSERT_EQ(1u, events.size());
        EXPECT_EQ("AnimationStartEvent", events[0]->describe());
        events[0]->run();  // as the UI loop would
        EXPECT_TRUE(quorvex::test::waitFor([&] { return app.screen()->frames() == frames + 1; }));
        Animation::shutdown();
    }
    DebugFlags::setTreePurge(nullptr);
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
