#ifndef QUORVEX_ASE_ASECONFIG_H
#define QUORVEX_ASE_ASECONFIG_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IAseConfigParameter.h"

namespace quorvex {
namespace ase {

// The engine's per-component log switches: (logger name, switch), appended
// by each component's static initialiser; exists whenever asked for.
typedef std::vector<std::pair<const char*, bool*>> ConfigLoggerList;
ConfigLoggerList& configLoggerList();

// Registers a component's switch at static initialisation:
//     static bool s_log = true;
//     static ConfigLogger s_logger("MediaStreamLog", s_log);
struct ConfigLogger {
    ConfigLogger(const char* name, bool& enabled) { configLoggerList().emplace_back(name, &enabled); }
};

// Each switch from "logger.<name>": exactly "true" or "false", else the
// default, which is on unless "logger.default" is exactly "false".
void setLoggerLevels(const IAseConfigParameter& config);

// "1"/"true" and "0"/"false" in any case; anything else gives the default.
bool getConfigBool(const IAseConfigParameter& config, const std::string& name, bool defaultValue);

// Numbers read from the front of the parameter's text with a classic-locale
// stream: an empty text, or one that does not start with a number of the
// type (overflow included), gives the default; text after the number is
// ignored ("30x" reads 30). The unsigned reader takes "-1" as 4294967295, as
// stream extraction does.
int32_t readIntParameter(const IAseConfigParameter& config, const std::string& name, int32_t defaultValue);
uint32_t readUnsignedParameter(const IAseConfigParameter& config, const std::string& name,
                               uint32_t defaultValue);
double readDoubleParameter(const IAseConfigParameter& config, const std::string& name, double defaultValue);
// The same reading of a text that is not a parameter; false when it fails.
bool readUnsignedText(const std::string& text, uint32_t& value);

}  // namespace ase
}  // namespace quorvex

#endif
