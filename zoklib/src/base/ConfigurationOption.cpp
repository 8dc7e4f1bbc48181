#include "ConfigurationOption.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "Configuration.h"

namespace quorvex {
namespace base {

const char* const ConfigurationOption::hiddenText = "<hidden>";

ConfigurationOption::ConfigurationOption(char shortName, const char* longName, uint16_t flags, void* value,
                                         const char* help, uint8_t sources)
    : shortName(shortName),
      longName(longName),
      flags(flags),
      value(value),
      help(help),
      sources(sources ? sources : static_cast<uint8_t>(AllSources)) {}

ConfigurationOption::ConfigurationOption(char shortName, const char* longName, uint16_t flags,
                                         OptionCallback callback, const char* help, uint8_t sources)
    : ConfigurationOption(shortName, longName, flags, reinterpret_cast<void*>(callback), help, sources) {}

ConfigurationOption::ConfigurationOption(char shortName, const char* longName, uint16_t flags, std::nullptr_t,
                                         const char* help, uint8_t sources)
    : ConfigurationOption(shortName, longName, flags, static_cast<void*>(nullptr), help, sources) {}

namespace {

OptionCallback callbackOf(const ConfigurationOption& option) {
    return reinterpret_cast<OptionCallback>(option.value);
}

// Decimal with an optional size unit; the value must fit the signed 32-bit
// variable. A bad unit still stores the number in front of it.
bool setInteger(int32_t& variable, const char* text) {
    if (!text) return false;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return false;
    int shift;
    if (*end == '\0' || strcasecmp(end, "b") == 0) {
        shift = 0;
    } else if (strcasecmp(end, "k") == 0 || strcasecmp(end, "kb") == 0) {
        shift = 10;
    } else if (strcasecmp(end, "m") == 0 || strcasecmp(end, "mb") == 0) {
        shift = 20;
    } else if (strcasecmp(end, "g") == 0 || strcasecmp(end, "gb") == 0) {
        shift = 30;
    } else {
        variable = static_cast<int32_t>(number);
        return false;
    }
    const long long scaled = number * (1LL << shift);
    if (scaled < INT32_MIN || scaled > INT32_MAX) return false;
    variable = static_cast<int32_t>(scaled);
    return true;
}

bool setSwitch(bool& variable, const char* text, bool inverted) {
    bool on;
    if (!text || !*text || strcasecmp(text, "true") == 0 || std::string(text) == "1")
        on = true;
    else if (strcasecmp(text, "false") == 0 || std::string(text) == "0")
        on = false;
    else
        return false;
    variable = on != inverted;
    return true;
}

template <char (*map)(char)>
std::string derivedName(const char* longName) {
    std::string name = longName ? longName : "";
    for (char& c : name) c = map(c);
    return name;
}

}  // namespace

bool ConfigurationOption::setValue(const char* text) {
    if (flags & PreParsed) return true;
    if (flags & Callback) return callbackOf(*this)(text, nullptr);
    if (flags & Switch) return setSwitch(*static_cast<bool*>(value), text, (flags & Inverted) != 0);
    if (flags & String) {
        if (!text) return false;
        *static_cast<std::string*>(value) = Configuration::expandVariable(text);
        return true;
    }
    if (flags & Integer) return setInteger(*static_cast<int32_t*>(value), text);
    return false;
}

bool ConfigurationOption::switchOn() const {
    return *static_cast<const bool*>(value) != ((flags & Inverted) != 0);
}

std::string ConfigurationOption::valueText() const {
    if (flags & Callback) {
        std::string text;
        return callbackOf(*this)(nullptr, &text) ? std::string() : text;
    }
    if (flags & Switch) return switchOn() ? "*" : "";
    if (flags & String) return *static_cast<const std::string*>(value);
    if (flags & Integer) return std::to_string(*static_cast<const int32_t*>(value));
    return std::string();
}

std::string ConfigurationOption::displayText() const {
    std::string text = valueText();
    return isSecret() && !text.empty() ? hiddenText : text;
}

Variant ConfigurationOption::toVariant() const {
    if (isSecret() && !(flags & Switch) && !valueText().empty()) return Variant(hiddenText);
    if (flags & (String | Callback)) return Variant(valueText());
    if (flags & Switch) return Variant(switchOn());
    if (flags & Integer) return Variant(static_cast<long long>(*static_cast<const int32_t*>(value)));
    return Variant();
}

void ConfigurationOption::resolveLocation() {
    if ((flags & (String | Location)) != (String | Location)) return;
    std::string& path = *static_cast<std::string*>(value);
    if (flags & VarRelative)
        path = Configuration::resolvePath(path, Configuration::varPath);
    else if (flags & DataRelative)
        path = Configuration::resolvePath(path, Configuration::dataPath);
    else if (!path.empty() && path.compare(0, 7, "file://") != 0)
        path = "file://" + path;
}

std::string ConfigurationOption::configKey() const {
    return derivedName<Configuration::configKeyChar>(longName);
}

std::string ConfigurationOption::environmentName() const {
    return longName ? "ZV_" + derivedName<Configuration::environmentKeyChar>(longName) : std::string();
}

}  // namespace base
}  // namespace quorvex
