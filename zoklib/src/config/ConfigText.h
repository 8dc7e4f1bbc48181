#ifndef QUORVEX_CONFIG_CONFIGTEXT_H
#define QUORVEX_CONFIG_CONFIGTEXT_H

#include <cstdint>
#include <string>

namespace quorvex {
namespace config {

// Readers of the numbers and flags that the stores keep as text, whatever
// the process locale.

// The unsigned decimal number at the start of the text (blanks skipped);
// 0 when there is none or it does not fit 64 bits.
uint64_t parseUInt64(const std::string& text);
// True when the text reads as the word "true" or as the number 1; every
// other text, the empty one included, is false.
bool parseBool(const std::string& text);

}  // namespace config
}  // namespace quorvex

#endif
