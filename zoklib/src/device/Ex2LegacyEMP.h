#ifndef QUORVEX_DEVICE_EX2LEGACYEMP_H
#define QUORVEX_DEVICE_EX2LEGACYEMP_H

#include <string>

#include "CQoxPluginWrapper.h"

namespace qox {

// The device layer's connection to one TV plug-in: a framework client of
// type 1 whose events are only logged unless a subclass handles them.
// Owners call Close before deleting a connection.
class Ex2LegacyEMP : public CQoxPluginWrapper {
public:
    Ex2LegacyEMP();
    ~Ex2LegacyEMP() override;

    // False, opening nothing, when any argument is empty.
    bool OpenPlugin(const std::string& name, const std::string& version, const std::string& alias);
    int OnEvent(int type, std::string param1, std::string param2) override;
};

}  // namespace qox

#endif
