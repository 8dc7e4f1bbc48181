// The platform object "zoka_platform" of a running page against the real
// hub: the request maps its bridge functions send, what construct answers,
// eval, location and the clock.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EventConnection.h"
#include "ScriptAppFixture.h"
#include "Time.h"
#include "ZEQ.h"
#include "ZvObject.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace {

// Handles its requests on the posting (UI) thread and keeps their maps.
class Probe : public zeq::ZvObject {
public:
    Probe() : ZvObject("probe", properties, methods()) {}
    bool handlesSynchronously(const zeq::Request&) override { return true; }
    base::Variant handleRequest(const zeq::Request& request) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(request.request.toString());
        }
        return ZvObject::handleRequest(request);
    }
    std::shared_ptr<ZvObject> construct(const zeq::Request& request) override {
        if (request.memberText("construct") != "Thing") return nullptr;
        class Thing : public ZvObject {
        public:
            Thing() : ZvObject("thing", nullptr, nullptr) {}
        };
        return std::make_shared<Thing>();
    }
    bool invoke(int, const zeq::Request&) override { return true; }
    bool setProperty(int, const base::Variant&) override { return true; }
    bool getProperty(int, base::Variant* value) override {
        *value = "blue";
        return true;
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }

    static const PropertyInfo properties[];
    static const MethodInfo* methods() {
        static const MethodInfo table[] = {{"echo", argumentNames("value")}, {nullptr, {}}};
        return table;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

const zeq::ZvObject::PropertyInfo Probe::properties[] = {{"colour", ReadWrite}, {nullptr, 0}};

class PlatformObjectTest : public test::ScriptAppTest {
protected:
    void SetUp() override {
        test::ScriptAppTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(zeq::ZEQ::instance()->addObject("zoka", probe));
        onUi([&] { engine().load(""); });
        ASSERT_TRUE(waitForScript("zoka.isReady()"));
    }
    // The request maps the probe took while the script ran.
    std::vector<std::string> requestsOf(const std::string& script) {
        const size_t before = probe->requests().size();
        base::Variant exception;
        eval(script, &exception);
        EXPECT_TRUE(exception.isNull()) << script << ": " << exception.toString();
        const std::vector<std::string> all = probe->requests();
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

TEST_F(PlatformObjectTest, BridgeFunctionsSendTheHubsRequestMaps) {
    const struct {
        const char* script;
        const char* request;
    } cases[] = {
        {"zoka_platform.jscBridgeInvoke('zoka.probe', 'echo')", R"({"method":"echo","object":"zoka.probe"})"},
        {"zoka_platform.jscBridgeInvoke('zoka.probe', 'echo', {value: [1, {n: null}]})",
         R"({"method":"echo","object":"zoka.probe","value":[1,{"n":null}]})"},
        {"zoka_platform.jscBridgeInvoke('zoka.probe', 'echo', 'not a map')",
         R"({"method":"echo","object":"zoka.probe"})"},
        // Arguments cannot replace the target or the method.
        {"zoka_platform.jscBridgeInvoke('zoka.probe', 'echo', {object: 'zoka.other', method: 'x'})",
         R"({"method":"echo","object":"zoka.probe"})"},
        {"zoka_platform.jscBridgeSetProperty('zoka.probe', 'colour', 'red')",
         R"({"object":"zoka.probe","property":"colour","value":"red"})"},
        {"zoka.probe.colour = 'green'", R"({"object":"zoka.probe","property":"colour","value":"green"})"},
        {"zoka.probe.invoke('echo', {value: 2})", R"({"method":"echo","object":"zoka.probe","value":2})"},
    };
    // The synced value reads through the tree.
    EXPECT_EQ("blue", eval("zoka.probe.colour").string());
    for (const auto& c : cases) {
        const std::vector<std::string> sent = requestsOf(c.script);
        ASSERT_EQ(1u, sent.size()) << c.script;
        EXPECT_EQ(c.request, sent[0]) << c.script;
    }
    // The hub's answer to a write updates the tree.
    EXPECT_TRUE(waitForScript("zoka.probe.colour === 'green'"));
}

TEST_F(PlatformObjectTest, ArgumentsThatThrowSendNothingAndThrowToTheScript) {
    base::Variant exception;
    const size_t before = probe->requests().size();
    eval("zoka_platform.jscBridgeInvoke('zoka.probe', 'echo', {get value() { throw new Error('bad'); }})",
         &exception);
    EXPECT_FALSE(exception.isNull());
    eval("zoka_platform.jscBridgeInvoke({toString: function () { throw 1; }}, 'echo')", &exception);
    EXPECT_EQ(1.0, exception.real());
    EXPECT_EQ(before, probe->requests().size());
}

TEST_F(PlatformObjectTest, ConstructAnswersSynchronously) {
    EXPECT_EQ("object", eval("typeof zoka_platform.jscBridgeConstruct('zoka.probe', 'Thing', {})").string());
    EXPECT_FALSE(eval("zoka_platform.jscBridgeConstruct('zoka.probe', 'Unknown', {})").boolean());
    EXPECT_FALSE(eval("zoka_platform.jscBridgeConstruct('zoka.nowhere', 'Thing')").boolean());
}

// A trusted connection beside the UI's, as the system services hold one.
class ServicesConnection : public zeq::EventConnection {
public:
    ServicesConnection() : EventConnection("services") { setTrusted(true); }
    // The names of the events it took from the object.
    std::vector<std::string> eventsOf(const std::string& object) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events[object];
    }

protected:
    bool write(const zeq::Response& response) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (response.type == zeq::MessageType::Event) m_events[response.object].push_back(response.name);
        return true;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::string>> m_events;
};

// The answer to a script's request that carries a ticket goes to the UI's
// connection alone, not to every trusted connection.
TEST_F(PlatformObjectTest, ATicketAnswerReachesTheAskingUiAlone) {
    const auto services = std::make_shared<ServicesConnection>();
    zeq::ZEQ::instance()->addEventConnection(services);
    eval("var answers = []; zoka.oxta.addEventListener('returnValue', function (e) { answers.push(e); })");
    eval("zoka_platform.jscBridgeInvoke('zoka.oxta', 'getCticket', {idx: 'u1'})");
    EXPECT_TRUE(waitForScript("answers.length === 1 && answers[0].data.idx === 'u1'"));
    // Another request after it has surely been delivered where it goes.
    eval("zoka_platform.jscBridgeInvoke('zoka.oxta', 'hash', {algo: 'sha1', data: 'a', idx: 'u2'})");
    EXPECT_TRUE(waitForScript("answers.length === 2"));
    EXPECT_EQ(std::vector<std::string>(), services->eventsOf("zoka.oxta"));
    zeq::ZEQ::instance()->removeEventConnection(services);
}

TEST_F(PlatformObjectTest, EvalLocationClockAndTheQuietFunctions) {
    base::Variant exception;
    EXPECT_EQ(7.0, eval("zoka_platform.eval('3 + 4', 'test://sum.js')").real());
    eval("zoka_platform.eval('throw \"inner\"', 'test://throws.js')", &exception);
    EXPECT_EQ("inner", exception.string());
    EXPECT_EQ(onUi([&] { return application.load()->currentUrl(); }),
              eval("zoka_platform.location()").string());
    const double before = static_cast<double>(base::Time::monoMS());
    const double mono = eval("zoka_platform.mono()").real();
    EXPECT_GE(mono, before);
    EXPECT_LE(mono, static_cast<double>(base::Time::monoMS()));
    // Nothing the script logs reaches the console's commands.
    EXPECT_TRUE(eval("zoka_platform.console('/commandline')").isNull());
    EXPECT_TRUE(eval("zoka_platform.log('/quit')").isNull());
    EXPECT_TRUE(onUi([&] { return engine().isStarted(); }));
}

}  // namespace
}  // namespace velmar
}  // namespace application
}  // namespace quorvex
