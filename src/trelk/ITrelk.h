#ifndef QUORVEX_TRELK_ITRELK_H
#define QUORVEX_TRELK_ITRELK_H

#include <string>

namespace quorvex {
namespace trelk {

// The multi-device core as the transport reaches it. The interface reports
// are made with the network manager's lock held; the core takes its own
// control lock inside them.
class ITrelk {
public:
    virtual ~ITrelk() = default;

    // Adds the name to the known interface names unless it is there. 0.
    virtual int AddInterfaceName(const std::string& name) = 0;
    // The interface multi-device control runs on, or its new state: the core
    // initialises control there when connected and takes it down when not.
    virtual void InterfaceChanged(const std::string& name, bool connected, const std::string& ipAddress,
                                  const std::string& ssid) = 0;
};

}  // namespace trelk
}  // namespace quorvex

#endif
