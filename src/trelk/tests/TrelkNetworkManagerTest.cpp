// The interface choice and the reports that follow device network changes,
// over a device system whose interface list the test sets.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ListedSystem.h"
#include "TempDir.h"
#include "TrelkBridge.h"
#include "TrelkError.h"
#include "TrelkInternal.h"
#include "TrelkNetworkManager.h"

namespace quorvex {
namespace trelk {
namespace {

typedef device::ISystem::NetworkInterface Iface;
using test::iface;
using test::ListedSystem;

// The core with its two interface reports written down instead, each as
// one line: "add eth0" or "changed eth0 1 10.0.0.2 ssid".
class RecordingTrelk : public TrelkInternal {
public:
    int AddInterfaceName(const std::string& name) override {
        reports.push_back("add " + name);
        return 0;
    }
    void InterfaceChanged(const std::string& name, bool connected, const std::string& ipAddress,
                          const std::string& ssid) override {
        reports.push_back("changed " + name + " " + (connected ? "1" : "0") + " " + ipAddress + " " + ssid);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(reports);
        return out;
    }
    std::vector<std::string> reports;
};

class TrelkNetworkManagerTest : public ::testing::Test {
protected:
    ~TrelkNetworkManagerTest() override { TrelkConfiguration::interfaceName = "default"; }

    TrelkNetworkManager::CoreLibrary core() {
        TrelkNetworkManager::CoreLibrary library;
        library.addSystemEventListener =
            [this](const std::weak_ptr<device::ISystem::EventDispatcher>& observer) {
                registered.push_back(observer);
            };
        library.system = [this] { return system; };
        return library;
    }

    std::vector<std::string> initWith(const std::vector<Iface>& list) {
        system->set(list);
        EXPECT_EQ(TrelkError_OK, manager->init(core(), trelk));
        return trelk->take();
    }
    std::vector<std::string> change(const std::vector<Iface>& list) {
        system->set(list);
        manager->networkInterfacesChanged();
        return trelk->take();
    }

    test::TempDir folder;
    std::shared_ptr<ListedSystem> system = std::make_shared<ListedSystem>(folder.path());
    std::shared_ptr<RecordingTrelk> trelk = std::make_shared<RecordingTrelk>();
    std::shared_ptr<TrelkNetworkManager> manager = std::make_shared<TrelkNetworkManager>();
    std::vector<std::weak_ptr<device::ISystem::EventDispatcher>> registered;
};

typedef std::vector<std::string> Lines;

TEST_F(TrelkNetworkManagerTest, ChoosesTheFirstUsableConnectedInterfacePreferringTheDefault) {
    struct Case {
        const char* what;
        const char* option;
        std::vector<Iface> list;
        Lines expected;
    } cases[] = {
        {"first of two wired",
         "default",
         {iface("eth0", "10.0.0.2"), iface("eth1", "10.0.1.2")},
         {"add eth0", "changed eth0 1 10.0.0.2 "}},
        {"second is the default",
         "default",
         {iface("eth0", "10.0.0.2"), iface("eth1", "10.0.1.2", 5, true, true)},
         {"add eth1", "changed eth1 1 10.0.1.2 "}},
        {"wifi with its ssid",
         "default",
         {iface("wlan0", "10.0.0.7", 4, true, false, "home")},
         {"add wlan0", "changed wlan0 1 10.0.0.7 home"}},
        {"unset, link-local and loopback addresses",
         "default",
         {iface("a", "0.0.0.0"), iface("b", "169.254.3.4"), iface("lo", "127.0.0.1"),
          iface("c", "127.0.0.12")},
         {}},
        {"mobile and other types", "default", {iface("m0", "10.0.0.2", 0), iface("x0", "10.0.0.3", 3)}, {}},
        {"link down", "default", {iface("eth0", "10.0.0.2", 5, false)}, {}},
        {"the option names eth1",
         "eth1",
         {iface("eth0", "10.0.0.2"), iface("eth1", "10.0.1.2")},
         {"add eth1", "changed eth1 1 10.0.1.2 "}},
        {"the option names a longer name", "eth1", {iface("eth10", "10.0.0.2")}, {}},
        {"the option's interface is down",
         "eth1",
         {iface("eth0", "10.0.0.2"), iface("eth1", "10.0.1.2", 5, false)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrelkConfiguration::interfaceName = c.option;
        manager = std::make_shared<TrelkNetworkManager>();
        EXPECT_EQ(c.expected, initWith(c.list));
    }
}

TEST_F(TrelkNetworkManagerTest, InitChecksItsArgumentsAndRefusesASecondInit) {
    EXPECT_EQ(TrelkError_BadParameter, manager->init(TrelkNetworkManager::CoreLibrary(), trelk));
    EXPECT_EQ(TrelkError_BadParameter, manager->init(core(), nullptr));
    EXPECT_EQ(TrelkError_BadParameter, manager->init(static_cast<ZokLib*>(nullptr), trelk));
    EXPECT_EQ(TrelkError_OK, manager->init(core(), trelk));
    ASSERT_EQ(1u, registered.size());
    EXPECT_EQ(manager, registered[0].lock());
    EXPECT_EQ(TrelkError_BadCall, manager->init(core(), trelk));
    manager->deinit();
    EXPECT_EQ(TrelkError_OK, manager->init(core(), trelk));
}

// Each step: the list the device now reports and the reports it gives.
TEST_F(TrelkNetworkManagerTest, FollowsTheCurrentInterfaceAndChoosesAgainOnceItIsDown) {
    EXPECT_EQ(Lines({"add wlan0", "changed wlan0 1 10.0.0.7 home"}),
              initWith({iface("wlan0", "10.0.0.7", 4, true, false, "home")}));
    struct Step {
        const char* what;
        std::vector<Iface> list;
        Lines expected;
    } steps[] = {
        {"nothing changed", {iface("wlan0", "10.0.0.7", 4, true, false, "home")}, {}},
        {"new ssid, same address",
         {iface("wlan0", "10.0.0.7", 4, true, false, "work")},
         {"add wlan0", "changed wlan0 1 10.0.0.7 work"}},
        {"a second interface appears: no news",
         {iface("wlan0", "10.0.0.7", 4, true, false, "work"), iface("eth0", "10.0.1.2")},
         {}},
        {"link down while another is up",
         {iface("wlan0", "10.0.0.7", 4, false, false, "work"), iface("eth0", "10.0.1.2")},
         {"add wlan0", "changed wlan0 0 10.0.0.7 work", "add eth0", "changed eth0 1 10.0.1.2 "}},
        {"address change", {iface("eth0", "10.0.1.9")}, {"add eth0", "changed eth0 1 10.0.1.9 "}},
        {"down with nothing else",
         {iface("eth0", "10.0.1.9", 5, false)},
         {"add eth0", "changed eth0 0 10.0.1.9 "}},
        {"still down: tries again, finds none", {iface("eth0", "10.0.1.9", 5, false)}, {}},
        {"back up", {iface("eth0", "10.0.1.9")}, {"add eth0", "changed eth0 1 10.0.1.9 "}},
        // Left "connected", control would stay up on an address that is gone.
        {"the current one vanishes", {}, {"add eth0", "changed eth0 0 10.0.1.9 "}},
        {"a new one appears", {iface("eth2", "10.0.2.2")}, {"add eth2", "changed eth2 1 10.0.2.2 "}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(step.expected, change(step.list));
    }
}

TEST_F(TrelkNetworkManagerTest, NotificationsDoNothingBeforeInitAndAfterDeinit) {
    EXPECT_EQ(Lines(), change({iface("eth0", "10.0.0.2")}));
    initWith({});
    manager->deinit();
    EXPECT_EQ(Lines(), change({iface("eth0", "10.0.0.2")}));
}

TEST(TrelkErrorName, NamesEachCodeAndNothingElse) {
    const std::pair<int, const char*> cases[] = {
        {0, "TrelkError_OK"},
        {11, "TrelkError_UpnpCallFailed"},
        {102, "TrelkError_BadCall"},
        {300, "TrelkError_NetworkListenerInitFailed"},
        {400, "TrelkError_NoConnection"},
        {12, ""},
        {99, ""},
        {-1, ""},
        {401, ""},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.second, trelkErrorName(c.first)) << c.first;
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
