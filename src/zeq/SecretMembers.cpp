#include "SecretMembers.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "ConfigurationOption.h"
#include "JSONFormatter.h"
#include "Mutex.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Registry {
    base::Mutex mutex{MutexRank_Unranked, "SecretMembers"};
    // In lower case.
    std::set<std::string> names{
        "controllerpin", "controllersharedsecret", "cticket",   "grantdatahmac",     "pairdatahmac", "passwd",
        "pin",           "registerdatahmac",       "serverkey", "targetsharedsecret"};
};

// Never destroyed: threads may log requests while the process exits.
Registry& registry() {
    static Registry* instance = new Registry;
    return *instance;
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

}  // namespace

void SecretMembers::add(const std::string& name) {
    Registry& names = registry();
    base::ScopedMutex lock(names.mutex);
    names.names.insert(lowerCase(name));
}

bool SecretMembers::contains(const std::string& name) {
    Registry& names = registry();
    const std::string key = lowerCase(name);
    base::ScopedMutex lock(names.mutex);
    return names.names.count(key) != 0;
}

std::string SecretMembers::maskedJson(const Variant& value) {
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
