// The "Screen" plug-in 1.000: the 3D questions, answered from the knobs
// "screen.Flag3DEffectSupport" and "screen.Flag3DTVConnect" ("0" unless set).
#include "SimPlugin.h"

namespace qoxsim {
namespace {

class ScreenSimPlugin : public SimPlugin {
public:
    std::string execute(const std::vector<std::string>& f) override {
        if (f[0] == "Flag3DEffectSupport" || f[0] == "Flag3DTVConnect")
            return knobs().get("screen." + f[0], "0");
        return "F";
    }
};

std::unique_ptr<SimPlugin> makeScreen(const std::string& version, PluginHost&) {
    if (version != "1.000") return nullptr;
    return std::unique_ptr<SimPlugin>(new ScreenSimPlugin());
}

const PluginRegistration registration("Screen", makeScreen);

}  // namespace
}  // namespace qoxsim
