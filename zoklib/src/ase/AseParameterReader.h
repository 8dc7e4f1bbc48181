#ifndef QUORVEX_ASE_ASEPARAMETERREADER_H
#define QUORVEX_ASE_ASEPARAMETERREADER_H

#include <cstdint>
#include <string>

#include "AseConfig.h"

namespace quorvex {
namespace ase {

// readUnsignedParameter with an inclusive range: a value outside
// [minimum, maximum] gives the default.
uint32_t readBoundedParameter(const IAseConfigParameter& config, const std::string& name,
                              uint32_t defaultValue, uint32_t minimum, uint32_t maximum);

}  // namespace ase
}  // namespace quorvex

#endif
