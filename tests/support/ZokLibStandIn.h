#ifndef QUORVEX_TEST_ZOKLIBSTANDIN_H
#define QUORVEX_TEST_ZOKLIBSTANDIN_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "IZokLib.h"
#include "LinuxSystem.h"
#include "StoreOwnerStandIn.h"

namespace quorvex {
namespace test {

// Stands in for the core library towards the bridge hub and its script
// objects: the real system data, with both stores, over the Linux device
// system in a folder, built as the core library builds it. Header only, for
// the hub's tests and its harness.
class ZokLibStandIn : public IZokLib {
public:
    explicit ZokLibStandIn(const std::string& folder)
        : system(std::make_shared<platform::LinuxSystem>(folder + "/system")) {
        owner.setSystem(system);
        owner.start();
    }

    std::shared_ptr<config::SystemData> getSystemData() override { return owner.getSystemData(); }
    // The system data stays: the objects still remove their listeners.
    void shutdown() override { ++shutdowns; }

    const std::shared_ptr<platform::LinuxSystem> system;
    std::shared_ptr<zelp::IZelpHandler> handler;
    StoreOwnerStandIn owner;
    std::atomic<int> shutdowns{0};
};

// Installs, for the extent of a scope, the factory through which the root
// object builds its core library: stand-ins over the folder. The last one
// built stays reachable.
class ScopedZokLibFactory {
public:
    explicit ScopedZokLibFactory(const std::string& folder) {
        IZokLib::setFactory([this, folder](const IZokLib::HandlerMaker& makeHandler) {
            auto library = std::make_shared<ZokLibStandIn>(folder);
            // No engine runs here: tests drive the observer themselves.
            if (makeHandler) library->handler = makeHandler(nullptr);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_last = library;
            return library;
        });
    }
    ~ScopedZokLibFactory() { IZokLib::setFactory(IZokLib::Factory()); }
    ScopedZokLibFactory(const ScopedZokLibFactory&) = delete;
    ScopedZokLibFactory& operator=(const ScopedZokLibFactory&) = delete;

    std::shared_ptr<ZokLibStandIn> last() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<ZokLibStandIn> m_last;
};

}  // namespace test
}  // namespace quorvex

#endif
