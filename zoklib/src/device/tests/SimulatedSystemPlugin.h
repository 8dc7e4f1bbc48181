#ifndef QUORVEX_DEVICE_TESTS_SIMULATEDSYSTEMPLUGIN_H
#define QUORVEX_DEVICE_TESTS_SIMULATEDSYSTEMPLUGIN_H

#include <memory>
#include <string>

#include "SystemPluginLink.h"
#include "Zoka401Plugin.h"

namespace quorvex {
namespace test {

// A link straight into the simulated system plug-in, as the framework's
// client would carry it to the simulator process.
class PluginLink : public device::SystemPluginLink {
public:
    explicit PluginLink(platform::Zoka401Plugin& plugin) : m_plugin(plugin) {}
    int open(const std::string& name, const std::string&, const std::string&) override {
        m_name = name;
        return 1;
    }
    std::string execute(const std::string& command, const std::string& p1, const std::string&,
                        const std::string&, const std::string&) override {
        return m_plugin.execute(m_name, command, p1);
    }
    void close() override {}

    // Links of the system services into the plug-in, which must outlive them.
    static device::SystemPluginLink::Factory factory(platform::Zoka401Plugin& plugin) {
        platform::Zoka401Plugin* target = &plugin;
        return [target] { return std::unique_ptr<device::SystemPluginLink>(new PluginLink(*target)); };
    }

private:
    platform::Zoka401Plugin& m_plugin;
    std::string m_name;
};

}  // namespace test
}  // namespace quorvex

#endif
