#include "InstrumentationBridge.h"

#include "Time.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {

using base::Variant;
using zoklog::Instrumentation;

namespace {

const ZvObject::PropertyInfo kInstrumentationProperties[] = {
    {"verbose", ZvObject::ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* instrumentationMethods() {
    static const ZvObject::MethodInfo table[] = {
        {"event", ZvObject::argumentNames("category", "name", "value")},
        {"intervalCancel", ZvObject::argumentNames("category", "name")},
        {"intervalCount", ZvObject::argumentNames("category", "name", "counter", "increment")},
        {"intervalEnd", ZvObject::argumentNames("category", "name", "value")},
        {"intervalStart", ZvObject::argumentNames("category", "name", "value", "reset")},
        {"intervalTag", ZvObject::argumentNames("category", "name", "value")},
        {"popStash", ZvObject::argumentNames("idx")},
        {"stash", ZvObject::argumentNames("on")},
        {nullptr, {}},
    };
    return table;
}

// Follows the channel's verbose state for the object while it exists.
class VerboseListener : public Instrumentation::Listener {
public:
    explicit VerboseListener(const std::weak_ptr<InstrumentationBridge>& object) : m_object(object) {}
    void onEvent(const Variant&) override {}
    void switchedChanged(bool on) override {
        if (const std::shared_ptr<InstrumentationBridge> object = m_object.lock()) object->verboseChanged(on);
    }

private:
    const std::weak_ptr<InstrumentationBridge> m_object;
};

}  // namespace

InstrumentationBridge::InstrumentationBridge()
    : ZvObject("instrumentation", kInstrumentationProperties, instrumentationMethods()) {}

void InstrumentationBridge::init() {
    Instrumentation::addListener(std::make_shared<VerboseListener>(
        std::static_pointer_cast<InstrumentationBridge>(shared_from_this())));
}

bool InstrumentationBridge::handlesSynchronously(const Request&) {
    return true;
}

bool InstrumentationBridge::parseEventArguments(int method, const Request& request, int32_t* category,
                                                std::string* name, Variant* value) {
    const Variant number = request.request["category"].convert(Variant::Type::Integer);
    if (number.isNull() || number.integer() < 0 || number.integer() > 3) {
        missingArgumentAt(method, "category");
        return false;
    }
    *category = static_cast<int32_t>(number.integer());
    bool found = false;
    *name = ZokaBridge::stringArgument(request, "name", &found);
    if (!found || name->empty()) {
        missingArgumentAt(method, "name");
        return false;
    }
    if (method == EventMethod || method == IntervalStart || method == IntervalEnd || method == IntervalTag) {
        const Variant::StringMap& arguments = request.request.map();
        const auto it = arguments.find("value");
        if (it == arguments.end() ||
            !(it->second.isNull() || it->second.type() == Variant::Type::StringMap)) {
            missingArgumentAt(method, "value");
            return false;
        }
        *value = it->second;
    }
    return true;
}

bool InstrumentationBridge::invoke(int method, const Request& request) {
    if (method == Stash) {
        const Variant on = request.request["on"].convert(Variant::Type::Boolean);
        Instrumentation::control(!on.isNull() && on.boolean() ? Instrumentation::Event::StashOn
                                                              : Instrumentation::Event::StashOff);
        return true;
    }
    if (method == PopStash) {
        bool found = false;
        const std::string idx = ZokaBridge::stringArgument(request, "idx", &found);
        Variant data;
        data["idx"] = idx;
        data["events"] = Variant(Instrumentation::popStash());
        sendEvent("stashEvents", data, static_cast<int64_t>(base::Time::monoMS()));
        return true;
    }
    if (method < EventMethod || method > IntervalTag) return ZvObject::invoke(method, request);

    int32_t category = 0;
    std::string name;
    Variant value;
    if (!parseEventArguments(method, request, &category, &name, &value)) return false;
    std::string counter;
    int64_t amount = 1;
    uint64_t resetMs = 0;
    if (method == IntervalCount) {
        bool found = false;
        counter = ZokaBridge::stringArgument(request, "counter", &found);
        if (!found || counter.empty()) {
            missingArgumentAt(method, "counter");
            return false;
        }
        const Variant increment = request.request["increment"].convert(Variant::Type::Integer);
        if (!increment.isNull()) amount = increment.integer();
    } else if (method == IntervalStart) {
        const Variant reset = request.request["reset"].convert(Variant::Type::Integer);
        if (!reset.isNull()) resetMs = static_cast<uint64_t>(static_cast<uint32_t>(reset.integer())) * 1000;
    }
    // Categories 2 and 3 are accepted and post nothing.
    if (category > 1) return true;

    static const struct {
        int method;
        int32_t interval;
        bool stamped;  // timed now; else time 0
        bool ownCategory;
    } kinds[] = {
        {EventMethod, Instrumentation::Event::Single, true, true},
        {IntervalStart, Instrumentation::Event::Start, true, true},
        {IntervalCount, Instrumentation::Event::Count, false, false},
        {IntervalTag, Instrumentation::Event::Tag, false, false},
        {IntervalEnd, Instrumentation::Event::End, true, false},
        {IntervalCancel, Instrumentation::Event::Cancel, false, false},
    };
    for (const auto& kind : kinds) {
        if (kind.method != method) continue;
        auto record = std::make_unique<Instrumentation::Event>(kind.ownCategory ? category : 0, name, value,
                                                               kind.interval);
        if (!kind.stamped) record->time = 0;
        record->period = resetMs;
        record->subName = counter;
        record->amount = amount;
        Instrumentation::postEvent(std::move(record));
    }
    return true;
}

bool InstrumentationBridge::getProperty(int property, Variant* value) {
    if (property != 0) return false;
    *value = m_verbose.load();
    return true;
}

void InstrumentationBridge::verboseChanged(bool verbose) {
    m_verbose = verbose;
    sendPropertyUpdate({0});
    sendEvent("verboseChanged", Variant(), static_cast<int64_t>(base::Time::monoMS()));
}

}  // namespace zeq
}  // namespace quorvex
