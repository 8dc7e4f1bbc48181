#include "SecretMembers.h"

#include <strings.h>

#include <atomic>
#include <memory>
#include <set>
#include <vector>

#include "ConfigurationOption.h"
#include "JSONFormatter.h"
#include "Mutex.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};

typedef std::set<std::string, CaseInsensitiveLess> Names;

// Every request passes here, so lookups take no lock: they read the current
// set, which is never changed once published. An addition publishes a new
// set and keeps the old ones, since a reader may still hold them; additions
// are few (objects register their names once).
struct Registry {
    base::Mutex mutex{MutexRank_Unranked, "SecretMembers"};
    std::vector<std::unique_ptr<const Names>> published;
    std::atomic<const Names*> current{nullptr};

    Registry() {
        publish(Names{"controllerPin", "controllersharedsecret", "cticket", "grantdatahmac", "pairDataHmac",
                      "passwd", "pin", "registerDataHmac", "serverkey", "targetsharedsecret"});
    }
    // With the mutex held, or from the constructor.
    void publish(Names names) {
        published.emplace_back(new Names(std::move(names)));
        current = published.back().get();
    }
};

// Never destroyed: threads may log requests while the process exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
}

bool holdsSecret(const Variant& value) {
    if (value.type() == Variant::Type::StringMap) {
        for (const auto& member : value.map())
            if (SecretMembers::contains(member.first) || holdsSecret(member.second)) return true;
    } else if (value.type() == Variant::Type::Array) {
        for (const Variant& element : value.array())
            if (holdsSecret(element)) return true;
    }
    return false;
}

void mask(Variant& value) {
    if (value.type() == Variant::Type::StringMap) {
        for (auto& member : value.map()) {
            if (SecretMembers::contains(member.first))
                member.second = Variant(base::ConfigurationOption::hiddenText);
            else
                mask(member.second);
        }
    } else if (value.type() == Variant::Type::Array) {
        for (Variant& element : value.array()) mask(element);
    }
}

// A copy without the long strings; secret members are masked on the way.
Variant summary(const Variant& value, size_t longest) {
    switch (value.type()) {
        case Variant::Type::String:
            if (value.string().size() > longest)
                return Variant("<" + std::to_string(value.string().size()) + " bytes>");
            return value;
        case Variant::Type::StringMap: {
            Variant::StringMap members;
            for (const auto& member : value.map())
                members[member.first] = SecretMembers::contains(member.first)
                                            ? Variant(base::ConfigurationOption::hiddenText)
                                            : summary(member.second, longest);
            return Variant(std::move(members));
        }
        case Variant::Type::Array: {
            Variant::Array elements;
            for (const Variant& element : value.array()) elements.push_back(summary(element, longest));
            return Variant(std::move(elements));
        }
        default:
            return value;
    }
}

}  // namespace

std::string SecretMembers::maskedSummary(const Variant& value, size_t longest) {
    return base::JSONFormatter().format(summary(value, longest));
}

void SecretMembers::add(const std::string& name) {
    Registry& names = registry();
    base::ScopedMutex lock(names.mutex);
    const Names& current = *names.current;
    if (current.count(name)) return;
    Names extended = current;
    extended.insert(name);
    names.publish(std::move(extended));
}

bool SecretMembers::contains(const std::string& name) {
    return registry().current.load()->count(name) != 0;
}

std::string SecretMembers::maskedJson(const Variant& value) {
    // Most requests hold no secret: they are written as they are.
    if (!holdsSecret(value)) return base::JSONFormatter().format(value);
    Variant copy = value;
    mask(copy);
    return base::JSONFormatter().format(copy);
}

std::string SecretMembers::maskedText(const Variant& value) {
    return value.type() == Variant::Type::String ? value.string() : maskedJson(value);
}

std::string SecretMembers::maskedMember(const std::string& name, const Variant& value) {
    return contains(name) ? std::string(base::ConfigurationOption::hiddenText) : maskedText(value);
}

}  // namespace zeq
}  // namespace quorvex
