#ifndef QUORVEX_TRELK_TRELKBRIDGE_H
#define QUORVEX_TRELK_TRELKBRIDGE_H

#include <string>

#include "ConfigurationOption.h"
#include "ZvObject.h"

namespace quorvex {

namespace trelk {

// The network interface that multi-device discovery uses.
struct TrelkConfiguration {
    static inline std::string interfaceName = "default";
};

// The option group "TRELK Options".
base::ConfigurationOptions getConfigurationOptions();

}  // namespace trelk

namespace zeq {

// The script object "trelk" of multi-device control. No discovery, pairing
// or session runs behind it yet: it has no methods or properties of its
// own, so the UI finds the object and learns from its description that
// nothing is offered.
class TrelkBridge : public ZvObject {
public:
    TrelkBridge();
};

}  // namespace zeq
}  // namespace quorvex

#endif
