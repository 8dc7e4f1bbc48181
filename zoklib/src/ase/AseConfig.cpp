#include "AseConfig.h"

#include <locale>
#include <sstream>

namespace quorvex {
namespace ase {

ConfigLoggerList& configLoggerList() {
    static ConfigLoggerList list;
    return list;
}

void setLoggerLevels(const IAseConfigParameter& config) {
    const bool fallback = config.getParameter("logger.default") != "false";
    for (auto& logger : configLoggerList()) {
        const std::string value = config.getParameter(std::string("logger.") + logger.first);
        *logger.second = value == "true" ? true : value == "false" ? false : fallback;
    }
}

bool getConfigBool(const IAseConfigParameter& config, const std::string& name, bool defaultValue) {
    std::string value = config.getParameter(name);
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (value == "1" || value == "true") return true;
    if (value == "0" || value == "false") return false;
    return defaultValue;
}

namespace {

template <typename T>
bool readFront(const std::string& text, T& value) {
    if (text.empty()) return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T read = value;
    in >> read;
    if (in.fail() || in.bad()) return false;
    value = read;
    return true;
}

template <typename T>
T readParameter(const IAseConfigParameter& config, const std::string& name, T defaultValue) {
    T value = defaultValue;
    return readFront(config.getParameter(name), value) ? value : defaultValue;
}

}  // namespace

int32_t readIntParameter(const IAseConfigParameter& config, const std::string& name, int32_t defaultValue) {
    return readParameter<int32_t>(config, name, defaultValue);
}

uint32_t readUnsignedParameter(const IAseConfigParameter& config, const std::string& name,
                               uint32_t defaultValue) {
    return readParameter<uint32_t>(config, name, defaultValue);
}

double readDoubleParameter(const IAseConfigParameter& config, const std::string& name, double defaultValue) {
    return readParameter<double>(config, name, defaultValue);
}

bool readUnsignedText(const std::string& text, uint32_t& value) {
    return readFront(text, value);
}

}  // namespace ase
}  // namespace quorvex
