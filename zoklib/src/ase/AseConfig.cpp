#include "AseConfig.h"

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

}  // namespace ase
}  // namespace quorvex
