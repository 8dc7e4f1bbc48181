#include "SystemPluginLink.h"

#include "CQoxPluginWrapper.h"

namespace quorvex {
namespace device {

namespace {

// Client type 1 is the one the device layer's connections use.
class FrameworkLink : public SystemPluginLink {
public:
    int open(const std::string& name, const std::string& version, const std::string& alias) override {
        return m_client.Open(name, version, alias);
    }
    std::string execute(const std::string& command, const std::string& p1, const std::string& p2,
                        const std::string& p3, const std::string& p4) override {
        return m_client.Execute(command, p1, p2, p3, p4);
    }
    void close() override {}

private:
    qox::CQoxPluginWrapper m_client{1};
};

}  // namespace

SystemPluginLink::Factory SystemPluginLink::frameworkFactory() {
    return [] { return std::unique_ptr<SystemPluginLink>(new FrameworkLink()); };
}

}  // namespace device
}  // namespace quorvex
