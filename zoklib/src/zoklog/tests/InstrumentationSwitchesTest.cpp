#include "InstrumentationSwitches.h"

#include <gtest/gtest.h>

#include "Instrumentation.h"
#include "LogRecorder.h"

namespace quorvex {
namespace zoklog {
namespace {

using Settings = Instrumentation::Settings;
using Group = InstrumentationSwitches::Group;

struct SettingsReset {
    SettingsReset() { reset(); }
    ~SettingsReset() { reset(); }
    static void reset() {
        Settings::switchedInitiallyOn = true;
        Settings::switchedAlwaysOn = false;
        Settings::ignoreConfig = false;
    }
};

TEST(InstrumentationSwitchesTest, ConfigurationGroupsSetTheSwitches) {
    struct Case {
        const char* what;
        Group earlier;  // applied first, when not empty
        Group group;
        bool alwaysOn;
        bool enabled;
        bool switched;
        std::set<std::string> only;
        const char* logged;
        bool changed;  // the effective switched state moved with the last update
    };
    const Case cases[] = {
        {"a missing enabled key counts as on; switched needs exactly true",
         {},
         {},
         false,
         true,
         false,
         {},
         "INSTRUMENTATION ON = 1 : SWITCHED EVENTS ON = 0 : ONLY EVENTS = <all>",
         true},
        {"only the exact lower-case false disables",
         {},
         {{"instrumentation.enabled", "FALSE"}},
         false,
         true,
         false,
         {},
         "INSTRUMENTATION ON = 1",
         true},
        {"false disables",
         {},
         {{"instrumentation.enabled", "false"}, {"instrumentation.switched.enabled", "true"}},
         false,
         false,
         true,
         {},
         "INSTRUMENTATION ON = 0 : SWITCHED EVENTS ON = 1",
         true},
        {"switched on",
         {},
         {{"instrumentation.switched.enabled", "true"}},
         false,
         true,
         true,
         {},
         "SWITCHED EVENTS ON = 1",
         false},
        {"always-on keeps switched events whatever the group says",
         {},
         {{"instrumentation.switched.enabled", "false"}},
         true,
         true,
         true,
         {},
         "SWITCHED EVENTS ON = 1",
         false},
        {"a list filters categories, #switched turns switched on, empty tokens are skipped",
         {},
         {{"instrumentation.only.events", "velmar.render,,zelp.request,#switched,#other"}},
         false,
         true,
         true,
         {"velmar.render", "zelp.request"},
         "ONLY EVENTS = velmar.render,,zelp.request,#switched,#other",
         false},
        {"#switched alone empties the filter",
         {{"instrumentation.only.events", "a"}},
         {{"instrumentation.only.events", "#switched"}},
         false,
         true,
         true,
         {},
         "ONLY EVENTS = <all>",
         true},
        {"an empty value keeps the filter of the previous update",
         {{"instrumentation.only.events", "a,b"}},
         {{"instrumentation.only.events", ""}},
         false,
         true,
         false,
         {"a", "b"},
         "ONLY EVENTS = a,b",
         false},
        {"a star lets every category through",
         {{"instrumentation.only.events", "a"}},
         {{"instrumentation.only.events", "*"}},
         false,
         true,
         false,
         {},
         "ONLY EVENTS = <all>",
         false},
        {"tokens are taken as written",
         {},
         {{"instrumentation.only.events", "a, b"}},
         false,
         true,
         false,
         {"a", " b"},
         "ONLY EVENTS = a, b",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsReset reset;
        Settings::switchedAlwaysOn = c.alwaysOn;
        InstrumentationSwitches switches;
        if (!c.earlier.empty()) switches.update(c.earlier);
        quorvex::test::ScopedRecordingSink log;
        EXPECT_EQ(c.changed, switches.update(c.group));
        EXPECT_TRUE(switches.configReceived);
        EXPECT_EQ(c.enabled, switches.enabled);
        EXPECT_EQ(c.switched, switches.switchedEvents);
        EXPECT_EQ(c.only, switches.onlyEvents);
        EXPECT_NE(std::string::npos, log->joined(TRACE_INSTRUMENTATION).find(c.logged))
            << log->joined(TRACE_INSTRUMENTATION);
    }
}

TEST(InstrumentationSwitchesTest, IgnoringTheConfigurationMarksItReceivedAndChangesNothing) {
    SettingsReset reset;
    Settings::ignoreConfig = true;
    InstrumentationSwitches switches;
    quorvex::test::ScopedRecordingSink log;
    EXPECT_FALSE(switches.update(InstrumentationSwitches::defaults()));
    EXPECT_TRUE(switches.configReceived);
    EXPECT_TRUE(switches.switchedEvents);
    EXPECT_EQ("warn [INSTRUMENTATION] IGNORING STREAMING CONFIG PARAMETERS\n", log->lines());
}

TEST(InstrumentationSwitchesTest, WhatPasses) {
    SettingsReset reset;
    InstrumentationSwitches switches;
    switches.update({{"instrumentation.only.events", "media.open,ui"}});
    struct Case {
        int32_t type;
        const char* name;
        bool passes;
    };
    const Case cases[] = {{0, "media.open", true},  {0, "media.open/42", true},
                          {1, "media.open", false}, {0, "media.openx", false},
                          {0, "ui/key", true},      {3, "zelp.request", false},
                          {2, "ui", true}};
    for (const Case& c : cases)
        EXPECT_EQ(c.passes, switches.passes(c.type, c.name)) << c.name << " " << c.type;
    switches.update({{"instrumentation.enabled", "false"}});
    EXPECT_FALSE(switches.passes(0, "ui"));
}

}  // namespace
}  // namespace zoklog
}  // namespace quorvex
