// The "Time" plug-in (any version): the device clock.
//   "GetEpochTime" -> "I" and the wall clock in seconds since 1970
//   "GetCurrentTime" -> the same seconds without the "I"
// Knobs: "time.skew" moves the clock by that many seconds (negative: back);
// "time.fault" replaces every answer by its own text (such as "X123"), or,
// as "silence", leaves every command unanswered.
#include <ctime>

#include "SimPlugin.h"

namespace qoxsim {
namespace {

class TimeSimPlugin : public SimPlugin {
public:
    bool answers(const std::vector<std::string>&) override { return knobs().get("time.fault") != "silence"; }

    std::string execute(const std::vector<std::string>& f) override {
        const std::string fault = knobs().get("time.fault");
        if (!fault.empty()) return fault;
        const long long seconds = static_cast<long long>(std::time(nullptr)) + knobs().number("time.skew", 0);
        if (f[0] == "GetEpochTime") return "I" + std::to_string(seconds);
        if (f[0] == "GetCurrentTime") return std::to_string(seconds);
        return "F";
    }
};

std::unique_ptr<SimPlugin> makeTime(const std::string&, PluginHost&) {
    return std::unique_ptr<SimPlugin>(new TimeSimPlugin());
}

const PluginRegistration registration("Time", makeTime);

}  // namespace
}  // namespace qoxsim
