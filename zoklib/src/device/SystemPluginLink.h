#ifndef QUORVEX_DEVICE_SYSTEMPLUGINLINK_H
#define QUORVEX_DEVICE_SYSTEMPLUGINLINK_H

#include <functional>
#include <memory>
#include <string>

namespace quorvex {
namespace device {

// One connection to a system plug-in of the TV framework ("ZOKA401",
// "Screen"): opened by name, then text commands with four text parameters,
// each answered by one reply text whose first character tells success ('S')
// from failure ('E'). Texts are binary-safe. One caller at a time.
class SystemPluginLink {
public:
    virtual ~SystemPluginLink() = default;
    // The framework's open result; 1 when the plug-in is loaded.
    virtual int open(const std::string& name, const std::string& version, const std::string& alias) = 0;
    // The whole reply, its first character included; empty when the
    // framework could not deliver the command.
    virtual std::string execute(const std::string& command, const std::string& p1, const std::string& p2,
                                const std::string& p3, const std::string& p4) = 0;
    virtual void close() = 0;

    // Makes the links the system services open.
    typedef std::function<std::unique_ptr<SystemPluginLink>()> Factory;
    // Links through the framework's plug-in client.
    static Factory frameworkFactory();
};

}  // namespace device
}  // namespace quorvex

#endif
