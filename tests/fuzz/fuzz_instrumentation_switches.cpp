// Feeds the service's instrumentation settings to the switches: the input's
// lines are the values of "instrumentation.enabled",
// "instrumentation.switched.enabled" and "instrumentation.only.events".
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "InstrumentationSwitches.h"

using quorvex::zoklog::InstrumentationSwitches;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string enabled, switched, only;
    std::getline(in, enabled);
    std::getline(in, switched);
    std::getline(in, only);
    InstrumentationSwitches switches;
    switches.update({{InstrumentationSwitches::kEnabledKey, enabled},
                     {InstrumentationSwitches::kSwitchedEnabledKey, switched},
                     {InstrumentationSwitches::kOnlyEventsKey, only}});
    if (switches.enabled != (enabled != "false")) __builtin_trap();
    if (!switches.configReceived) __builtin_trap();
    for (const std::string& category : switches.onlyEvents) {
        // Categories are the list's non-empty tokens that are no directive.
        if (category.empty() || category[0] == '#' || category.find(',') != std::string::npos)
            __builtin_trap();
        if (only.find(category) == std::string::npos) __builtin_trap();
        if (category.find('/') == std::string::npos && switches.isFiltered(category + "/instance"))
            __builtin_trap();
    }
    // A category no line can name (the lines hold no line break) is filtered
    // exactly when the list names some.
    if (switches.onlyEvents.empty() == switches.isFiltered("no\nsuch category")) __builtin_trap();
    return 0;
}
