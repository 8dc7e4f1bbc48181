#include "TrelkBridge.h"

namespace quorvex {

namespace trelk {

base::ConfigurationOptions getConfigurationOptions() {
    using O = base::ConfigurationOption;
    return {
        O(0, nullptr, 0, nullptr, "TRELK Options"),
        O(0, "trelk-interface", O::String, &TrelkConfiguration::interfaceName,
          "The network interface to use for UPnP."),
    };
}

}  // namespace trelk

namespace zeq {

TrelkBridge::TrelkBridge() : ZvObject("trelk", nullptr, nullptr) {}

}  // namespace zeq
}  // namespace quorvex
