// The system plug-in "ZOKA401" 1.000 in the simulator, played by the Linux
// device system (platform/system): the secure store is its sealed map in the
// folder of the knob "zoka401.data" (the dump folder's "zoka401" when unset),
// identity from the provisioning file of the knob "zoka401.provisioning".
// The knob "zoka401.fail" lists commands (comma-separated) answered "E", so
// that tests can see a refused command taken as a failure.
// One device for the whole process, so the store outlives connections.
#include <memory>
#include <mutex>
#include <sstream>

#include "SimPlugin.h"
#include "Zoka401Plugin.h"
#include "Zoka401Sim.h"

namespace qoxsim {
namespace {

quorvex::platform::Zoka401Plugin& device() {
    static std::once_flag once;
    static std::unique_ptr<quorvex::platform::Zoka401Plugin> plugin;
    std::call_once(once, [] {
        const std::string dump = dumpFolder();
        const std::string folder = knobs().get("zoka401.data", dump.empty() ? "zoka401" : dump + "/zoka401");
        plugin.reset(new quorvex::platform::Zoka401Plugin(folder, knobs().get("zoka401.provisioning")));
    });
    return *plugin;
}

bool failing(const std::string& command) {
    std::istringstream list(knobs().get("zoka401.fail"));
    std::string item;
    while (std::getline(list, item, ','))
        if (item == command) return true;
    return false;
}

class Zoka401SimPlugin : public SimPlugin {
public:
    std::string execute(const std::vector<std::string>& fields) override {
        if (failing(fields[0])) return "E";
        return device().execute("ZOKA401", fields[0], fields.size() > 1 ? fields[1] : std::string());
    }
};

std::unique_ptr<SimPlugin> makeZoka401(const std::string& version, PluginHost&) {
    if (version != "1.000") return nullptr;
    return std::unique_ptr<SimPlugin>(new Zoka401SimPlugin());
}

const PluginRegistration registration("ZOKA401", makeZoka401);

}  // namespace

std::string zoka401::calls(const std::string& prefix) {
    std::string out;
    for (const std::string& call : device().calls()) {
        if (call.compare(0, prefix.size(), prefix) != 0) continue;
        for (char c : call) out += c == '\n' ? std::string("\\n") : std::string(1, c);
        out += '\n';
    }
    return out;
}

}  // namespace qoxsim
