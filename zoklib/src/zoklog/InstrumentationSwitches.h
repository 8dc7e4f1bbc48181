#ifndef QUORVEX_ZOKLOG_INSTRUMENTATIONSWITCHES_H
#define QUORVEX_ZOKLOG_INSTRUMENTATIONSWITCHES_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace quorvex {
namespace zoklog {

// The three switches that decide which instrumentation records are
// buffered for delivery, and how a configuration group sets them. Only the
// collector thread uses them.
class InstrumentationSwitches {
public:
    typedef std::map<std::string, std::string> Group;

    static const char* const kEnabledKey;          // "instrumentation.enabled"
    static const char* const kSwitchedEnabledKey;  // "instrumentation.switched.enabled"
    static const char* const kOnlyEventsKey;       // "instrumentation.only.events"

    // Switched events start on when either start option says so.
    InstrumentationSwitches();

    // The configuration applied when a first delivery comes before any.
    static const Group& defaults();
    // The part of an event name before the first '/', or the whole name.
    static std::string category(const std::string& name);

    // Applies a "streaming" group and logs the result. True when the
    // effective switched state (switched events while enabled) changed.
    bool update(const Group& group);

    // True when a category filter is set and lacks the name's category.
    bool isFiltered(const std::string& name) const;
    // Whether a record of the type and name may be delivered now.
    bool passes(int32_t type, const std::string& name) const;
    bool effectiveSwitched() const { return enabled && switchedEvents; }

    bool enabled = true;
    bool switchedEvents;
    std::set<std::string> onlyEvents;  // empty lets every category through
    bool configReceived = false;

private:
    std::string m_onlyEventsText;  // the value that set onlyEvents
};

}  // namespace zoklog
}  // namespace quorvex

#endif
