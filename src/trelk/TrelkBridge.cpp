#include "TrelkBridge.h"

#include "SecretMembers.h"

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

// Pairing secrets and the plaintexts of session messages pass through this
// object; no log line that quotes its requests or answers may show them.
TrelkBridge::TrelkBridge() : ZvObject("trelk", nullptr, nullptr) {
    for (const char* name : {"sharedSecret", "plaintext"}) SecretMembers::add(name);
}

}  // namespace zeq
}  // namespace quorvex
