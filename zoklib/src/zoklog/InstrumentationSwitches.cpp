#include "InstrumentationSwitches.h"

#include <vector>

#include "Instrumentation.h"
#include "Log.h"
#include "StringTokenizer.h"

namespace quorvex {
namespace zoklog {

using Settings = Instrumentation::Settings;

const char* const InstrumentationSwitches::kEnabledKey = "instrumentation.enabled";
const char* const InstrumentationSwitches::kSwitchedEnabledKey = "instrumentation.switched.enabled";
const char* const InstrumentationSwitches::kOnlyEventsKey = "instrumentation.only.events";

InstrumentationSwitches::InstrumentationSwitches()
    : switchedEvents(Settings::switchedInitiallyOn || Settings::switchedAlwaysOn) {}

const InstrumentationSwitches::Group& InstrumentationSwitches::defaults() {
    static const Group group = {{kEnabledKey, "true"}, {kSwitchedEnabledKey, "false"}, {kOnlyEventsKey, "*"}};
    return group;
}

std::string InstrumentationSwitches::category(const std::string& name) {
    return name.substr(0, name.find('/'));
}

bool InstrumentationSwitches::update(const Group& group) {
    configReceived = true;
    if (Settings::ignoreConfig) {
        base::Log::warn(TRACE_INSTRUMENTATION, "IGNORING STREAMING CONFIG PARAMETERS");
        return false;
    }
    const bool before = effectiveSwitched();
    auto value = [&group](const char* key) {
        const auto found = group.find(key);
        return found == group.end() ? std::string() : found->second;
    };
    enabled = value(kEnabledKey) != "false";
    switchedEvents = value(kSwitchedEnabledKey) == "true" || Settings::switchedAlwaysOn;
    const std::string only = value(kOnlyEventsKey);
    if (!only.empty()) {
        onlyEvents.clear();
        m_onlyEventsText = only;
        if (only != "*") {
            std::vector<std::string> tokens;
            base::StringTokenizer::tokenize(only, tokens, ",");
            for (const std::string& token : tokens) {
                if (token[0] != '#')
                    onlyEvents.insert(token);
                else if (token == "#switched")
                    switchedEvents = true;
            }
        }
    }
    base::Log::info(
        TRACE_INSTRUMENTATION,
        "UPDATING SWITCHES : INSTRUMENTATION ON = %d : SWITCHED EVENTS ON = %d : ONLY EVENTS = %s",
        enabled ? 1 : 0, switchedEvents ? 1 : 0, onlyEvents.empty() ? "<all>" : m_onlyEventsText.c_str());
    return effectiveSwitched() != before;
}

bool InstrumentationSwitches::isFiltered(const std::string& name) const {
    return !onlyEvents.empty() && onlyEvents.count(category(name)) == 0;
}

bool InstrumentationSwitches::passes(int32_t type, const std::string& name) const {
    return enabled && (type != Instrumentation::Event::Switched || switchedEvents) && !isFiltered(name);
}

}  // namespace zoklog
}  // namespace quorvex
