#include "Ex2LegacyEMP.h"

#include <cstdio>
#include <iostream>

namespace qox {

Ex2LegacyEMP::Ex2LegacyEMP() : CQoxPluginWrapper(1) {}

Ex2LegacyEMP::~Ex2LegacyEMP() = default;

bool Ex2LegacyEMP::OpenPlugin(const std::string& name, const std::string& version, const std::string& alias) {
    if (name.empty() || version.empty() || alias.empty()) {
        std::cerr << "argument is empty" << std::endl;
        return false;
    }
    return Open(name, version, alias) == 1;
}

int Ex2LegacyEMP::OnEvent(int type, std::string param1, std::string param2) {
    std::printf("[%s][%d] Last::event type:[%d]  param1:[%s] param2:[%s]\n", "OnEvent", __LINE__, type,
                param1.c_str(), param2.c_str());
    return 1;
}

}  // namespace qox
