#include "ZvObjectListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TelnetConsole.h"
#include "ZeqTestSupport.h"
#include "ZokaBridge.h"

namespace quorvex {
namespace zeq {
namespace {

using config::SystemData;

// Listens to the system data of every library it is given and keeps the
// names of the changes it hears of.
class Listening : public test::Plain {
public:
    explicit Listening(const std::string& name) : Plain(name) {}
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override {
        ++libraryChanges;
        if (library) listenToSystemData();
    }
    void systemDataChanged(const std::string& parameter) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_heard.push_back(parameter);
    }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heard;
    }

    int libraryChanges = 0;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_heard;
};

class ZvObjectListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.hub->init());
        ASSERT_TRUE(fixture.hub->addObject("zoka", listening));
        ASSERT_TRUE(fixture.hub->addObject("zoka", widget));
        connection = fixture.connect("ui");
        fixture.hub->start();
        ASSERT_TRUE(fixture.zokLibs.last());
        systemData = fixture.zokLibs.last()->getSystemData();
    }

    test::HubFixture fixture;
    std::shared_ptr<Listening> listening = std::make_shared<Listening>("listening");
    std::shared_ptr<test::Widget> widget = std::make_shared<test::Widget>("w");
    std::shared_ptr<test::RecordingConnection> connection;
    std::shared_ptr<SystemData> systemData;
};

TEST_F(ZvObjectListenerTest, TheHubsStartHandsTheLibraryToTheTreeAndPublishesEveryProperty) {
    const std::shared_ptr<IZokLib> library = fixture.hub->getZokLib();
    ASSERT_TRUE(library);
    EXPECT_EQ(library, fixture.zokLibs.last());
    EXPECT_EQ(library, widget->library());
    EXPECT_EQ(library, listening->library());
    EXPECT_EQ(1, listening->libraryChanges);
    EXPECT_EQ("PropertiesUpdate zoka.w  {\"colour\":\"red\",\"size\":3,\"title\":\"Widget w\"}",
              connection->lines().back());
    // Objects added later take the library from their parent.
    auto late = std::make_shared<Listening>("late");
    ASSERT_TRUE(fixture.hub->addObject("zoka.listening", late));
    EXPECT_EQ(library, late->library());
    EXPECT_EQ(1, late->libraryChanges);
}

TEST_F(ZvObjectListenerTest, ChangesReachListeningObjectsByName) {
    systemData->setTestDriverIpAddress("10.0.0.9");
    systemData->setLogLevel(20);
    systemData->setZelpFactoryReset(true);
    EXPECT_EQ(std::vector<std::string>({"testDriverIPAddress", "logLevel", "zelpFactoryReset"}),
              listening->heard());

    listening->stopListeningToSystemData();
    systemData->setLogLevel(30);
    EXPECT_EQ(3u, listening->heard().size());
    // Listening again replaces the listener: one call per change.
    listening->listenToSystemData();
    listening->listenToSystemData();
    systemData->setLogLevel(40);
    EXPECT_EQ(4u, listening->heard().size());
}

TEST_F(ZvObjectListenerTest, NothingIsHeardOnceTheObjectIsGone) {
    auto gone = std::make_shared<Listening>("gone");
    ZvObjectListener listener(gone);
    gone.reset();
    listener.dataChanged(SystemData::logLevel);
    // The destroyed object removed its listener; a removed object hears
    // nothing either.
    std::weak_ptr<Listening> watch = listening;
    ASSERT_TRUE(fixture.hub->removeObject("zoka.listening"));
    listening.reset();
    EXPECT_TRUE(watch.expired());
    systemData->setLogLevel(20);
}

TEST_F(ZvObjectListenerTest, ShutdownShutsTheLibraryDownOnce) {
    const auto library = fixture.zokLibs.last();
    EXPECT_TRUE(fixture.hub->shutdown());
    EXPECT_FALSE(fixture.hub->shutdown());
    EXPECT_EQ(1, library->shutdowns.load());
}

// A server-sent test-driver address starts the telnet console through the
// root, unless the operator disabled the console.
TEST(ZokaBridgeConsoleTest, TheTestDriverAddressStartsNoConsoleTheOperatorDisabled) {
    for (bool disabled : {true, false}) {
        int started = 0;
        TelnetConsole::setFactory([&started](int) {
            ++started;
            return std::shared_ptr<TelnetConsole>();
        });
        test::HubFixture fixture;
        base::Configuration::telnetDisabled = disabled;
        ASSERT_TRUE(fixture.start());
        fixture.zokLibs.last()->getSystemData()->setTestDriverIpAddress("10.0.0.7");
        EXPECT_EQ(disabled ? 0 : 1, started);
        TelnetConsole::setFactory(TelnetConsole::Factory());
    }
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
