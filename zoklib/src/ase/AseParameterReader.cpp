#include "AseParameterReader.h"

namespace quorvex {
namespace ase {

uint32_t readBoundedParameter(const IAseConfigParameter& config, const std::string& name,
                              uint32_t defaultValue, uint32_t minimum, uint32_t maximum) {
    const uint32_t value = readUnsignedParameter(config, name, defaultValue);
    return value < minimum || value > maximum ? defaultValue : value;
}

}  // namespace ase
}  // namespace quorvex
