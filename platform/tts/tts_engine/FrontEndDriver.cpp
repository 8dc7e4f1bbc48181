#include "FrontEndDriver.h"

#include "EuropeanDriver.h"

namespace tts {

namespace {

// One line per language family.
struct Driver {
    const char* name;
    std::unique_ptr<FrontEndDriver> (*make)();
};
const Driver kDrivers[] = {
    {"european", [] { return std::unique_ptr<FrontEndDriver>(new EuropeanDriver()); }},
};

}  // namespace

std::unique_ptr<FrontEndDriver> make_front_end_driver(const std::string& name) {
    for (const Driver& d : kDrivers)
        if (name == d.name) return d.make();
    return nullptr;
}

std::vector<std::string> front_end_driver_names() {
    std::vector<std::string> names;
    for (const Driver& d : kDrivers) names.push_back(d.name);
    return names;
}

}  // namespace tts
