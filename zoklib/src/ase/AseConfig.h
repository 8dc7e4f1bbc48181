#ifndef QUORVEX_ASE_ASECONFIG_H
#define QUORVEX_ASE_ASECONFIG_H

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

}  // namespace ase
}  // namespace quorvex

#endif
