// "QoxSimControl": how tests steer the simulator and read what it saw.
//   "set" key value -> "T" (an empty value clears the knob)
//   "get" key -> the value
//   "report" -> the player's conformance failures, one a line
//   "raise" caller type param1 [param2] -> "T", or "F" without such a connection
//   "last" caller -> the last player command of that connection, wire-encoded
//   "state" -> "video-depth audio-depth playing initialised position"
//   "zoka401" prefix -> the system plug-in's commands of that prefix, one a line
//   "avobject" ... -> the media-object plug-in's record and events (AVObjectSim.h)
#include <cstdlib>

#include "AVObjectSim.h"
#include "PlayerSim.h"
#include "SimPlugin.h"
#include "Zoka401Sim.h"

namespace qoxsim {
namespace {

class ControlSimPlugin : public SimPlugin {
public:
    std::string execute(const std::vector<std::string>& f) override {
        const std::string& command = f[0];
        if (command == "set" && f.size() >= 3) {
            knobs().set(f[1], f[2]);
            return "T";
        }
        if (command == "get" && f.size() >= 2) return knobs().get(f[1]);
        if (command == "report") return player::report();
        if (command == "raise" && f.size() >= 4)
            return player::raise(std::atoi(f[1].c_str()), std::atoi(f[2].c_str()), f[3],
                                 f.size() > 4 ? f[4] : "")
                       ? "T"
                       : "F";
        if (command == "last" && f.size() >= 2) return player::lastCommand(std::atoi(f[1].c_str()));
        if (command == "state") return player::state();
        if (command == "zoka401") return zoka401::calls(f.size() >= 2 ? f[1] : std::string());
        if (command == "avobject") return avobject::control(std::vector<std::string>(f.begin() + 1, f.end()));
        return "F";
    }
};

std::unique_ptr<SimPlugin> makeControl(const std::string&, PluginHost&) {
    return std::unique_ptr<SimPlugin>(new ControlSimPlugin());
}

const PluginRegistration registration("QoxSimControl", makeControl);

}  // namespace
}  // namespace qoxsim
