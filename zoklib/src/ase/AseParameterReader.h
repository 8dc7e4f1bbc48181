#ifndef QUORVEX_ASE_ASEPARAMETERREADER_H
#define QUORVEX_ASE_ASEPARAMETERREADER_H

#include <cstdint>
#include <string>

#include "IAseConfigParameter.h"

namespace quorvex {
namespace ase {

// Number readers for the heuristics' parameters. A number is extracted from
// the front of the text with a classic-locale input string stream: leading
// white space is skipped and text after the number ignored. An empty text, a
// failed extraction or an overflow gives the default. As the stream reads
// it, an unsigned "-1" is 4294967295.
uint32_t readUnsignedParameter(const IAseConfigParameter& config, const std::string& name,
                               uint32_t defaultValue);
// As readUnsignedParameter; a value outside [minimum, maximum] gives the default.
uint32_t readBoundedParameter(const IAseConfigParameter& config, const std::string& name,
                              uint32_t defaultValue, uint32_t minimum, uint32_t maximum);
int32_t readIntParameter(const IAseConfigParameter& config, const std::string& name, int32_t defaultValue);
double readDoubleParameter(const IAseConfigParameter& config, const std::string& name, double defaultValue);

}  // namespace ase
}  // namespace quorvex

#endif
