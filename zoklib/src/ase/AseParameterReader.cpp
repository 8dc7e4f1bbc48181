#include "AseParameterReader.h"

#include <locale>
#include <sstream>

namespace quorvex {
namespace ase {

namespace {

template <typename T>
T readNumber(const IAseConfigParameter& config, const std::string& name, T defaultValue) {
    const std::string text = config.getParameter(name);
    if (text.empty()) return defaultValue;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    T value;
    in >> value;
    return in.fail() ? defaultValue : value;
}

}  // namespace

uint32_t readUnsignedParameter(const IAseConfigParameter& config, const std::string& name,
                               uint32_t defaultValue) {
    return readNumber<uint32_t>(config, name, defaultValue);
}

uint32_t readBoundedParameter(const IAseConfigParameter& config, const std::string& name,
                              uint32_t defaultValue, uint32_t minimum, uint32_t maximum) {
    const uint32_t value = readNumber<uint32_t>(config, name, defaultValue);
    return value < minimum || value > maximum ? defaultValue : value;
}

int32_t readIntParameter(const IAseConfigParameter& config, const std::string& name, int32_t defaultValue) {
    return readNumber<int32_t>(config, name, defaultValue);
}

double readDoubleParameter(const IAseConfigParameter& config, const std::string& name, double defaultValue) {
    return readNumber<double>(config, name, defaultValue);
}

}  // namespace ase
}  // namespace quorvex
