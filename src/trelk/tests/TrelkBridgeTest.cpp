// The script object "zoka.trelk" on a running hub: what each method hands
// the facade from the script's arguments (or which argument it reports
// missing), the pairing contexts, session messages answered to the asker
// only, and the events the core's callbacks become.
#include "TrelkBridge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "CryptContext.h"
#include "DeviceLibNative.h"
#include "EncryptionType.h"
#include "HoldingListener.h"
#include "LinuxSystem.h"
#include "ListedSystem.h"
#include "SecretMembers.h"
#include "SessionMessage.h"
#include "SessionPeer.h"
#include "SsdpNamespacePair.h"
#include "TempDir.h"
#include "Trelk.h"
#include "TrelkError.h"
#include "TrelkInternal.h"
#include "TrelkNetworkManager.h"
#include "WaitFor.h"
#include "ZeqTestSupport.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Variant;
using trelk::CryptContext;

std::string joined(const std::vector<std::string>& list) {
    std::string text = "[";
    for (const std::string& item : list) text += (text.size() > 1 ? "," : "") + item;
    return text + "]";
}

// A facade that writes each call as one line; session messages are
// processed by the core's own code, over a core that is never initialised.
class RecordingTrelk : public trelk::ITrelk {
public:
    void setZokLib(ZokLib*) override {}
    int TrelkConfigure(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) override {
        return add("TrelkConfigure " + list({a, b, c, d, e, f}));
    }
    int trelkInit(const std::string& host, const std::string& serviceType, const std::string& uuid,
                  const std::string& friendlyName, bool async) override {
        return add("trelkInit " + host + "|" + serviceType + "|" + uuid + "|" + friendlyName + "|" +
                   std::to_string(async));
    }
    int TrelkDeinit() override { return add("TrelkDeinit"); }
    int TrelkUpnpInit(const std::string& host) override { return add("TrelkUpnpInit " + host); }
    int TrelkUpnpDeinit() override { return add("TrelkUpnpDeinit"); }
    int AddInterfaceName(const std::string& name) override { return add("AddInterfaceName " + name); }
    int SearchForTrelkDevices(const std::string& serviceType, const std::vector<std::string>& patterns,
                              int32_t mx, int32_t searches) override {
        return add("Search " + serviceType + "|" + joined(patterns) + "|" + list({mx, searches}));
    }
    int StopTrelkDiscovery() override { return add("StopTrelkDiscovery"); }
    int RevealTargetPresence() override { return add("RevealTargetPresence"); }
    int SetDeviceReplyHeaders(const std::vector<std::string>& headers) override {
        return add("SetDeviceReplyHeaders " + joined(headers));
    }
    int HideTargetPresence() override { return add("HideTargetPresence"); }
    int StartTrelkAdvertising() override { return add("StartTrelkAdvertising"); }
    int StopTrelkAdvertising() override { return add("StopTrelkAdvertising"); }
    int SendTrelkHttpRequest(const std::string& url, bool get, int64_t xid, int32_t timeout,
                             const std::string& header, const std::string& body) override {
        return add("Http " + url + "|" + std::to_string(get) + "|" + std::to_string(xid) + "|" +
                   std::to_string(timeout) + "|" + header + "|" + body);
    }
    int SendSessionMessage(const std::string& url, bool get, int64_t xid, int32_t timeout,
                           std::shared_ptr<CryptContext> context, const std::string& header,
                           const std::string& body, const std::string& message,
                           const std::string& plaintext) override {
        return add("Session " + url + "|" + std::to_string(get) + "|" + std::to_string(xid) + "|" +
                   std::to_string(timeout) + "|" + (context ? "context" : "none") + "|" + header + "|" +
                   body + "|" + message + "|" + plaintext);
    }
    int ProcessSessionMessage(std::shared_ptr<CryptContext> context, const std::string& message,
                              const std::string& messageHmac, const std::string& ciphertext,
                              std::string& hmacOut, std::string& plaintextOut) override {
        add("Process");
        return trelk::processSessionMessage(core, context.get(), message, messageHmac, ciphertext, hmacOut,
                                            plaintextOut);
    }
    int GetDialDeviceInfo(const std::string& url, const std::string& usn, const std::string& serviceType,
                          int32_t timeout) override {
        return add("Dial " + url + "|" + usn + "|" + serviceType + "|" + std::to_string(timeout));
    }
    void InterfaceChanged(const std::string& name, bool connected, const std::string& address,
                          const std::string& ssid) override {
        add("InterfaceChanged " + name + "|" + std::to_string(connected) + "|" + address + "|" + ssid);
    }
    int SendWebSocketMessage(const std::string& host, int64_t xid, const std::string& body) override {
        return add("WebSocket " + host + "|" + std::to_string(static_cast<uint64_t>(xid)) + "|" + body);
    }
    int addListener(Listener*) override { return add("addListener"); }
    int removeListener(Listener*) override { return add("removeListener"); }
    int32_t getState() override { return 0; }
    int32_t getAdvertisingState() override { return 0; }
    int32_t getDiscoveryState() override { return 0; }
    std::string getInterfaceName() override { return "none"; }
    std::string getLocalIPAddress() override { return "10.0.0.7"; }

    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

    trelk::TrelkInternal core;

private:
    static std::string list(std::initializer_list<int32_t> values) {
        std::string text;
        for (int32_t value : values) text += (text.empty() ? "" : ",") + std::to_string(value);
        return text;
    }
    int add(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        return 0;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class TrelkBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        oxta::EncryptionType::resetAllowed();
        oxta::EncryptionType::initAllowed();
        // The device system's folder, with the TV's name in its command table.
        mkdir((fixture.settings.data.path() + "/system").c_str(), 0700);
        ASSERT_FALSE(fixture.settings.data
                         .write("system/commands.json", R"({"getFriendlyName": "K\u00fcche <1> & 2"})")
                         .empty());
        device::IDeviceLib::setInstance(std::make_shared<device::DeviceLibNative>(
            std::make_shared<platform::LinuxSystem>(fixture.settings.data.path() + "/system"),
            device::DeviceOptions()));
        ASSERT_TRUE(fixture.start());
        ASSERT_TRUE(fixture.hub->addObject("zoka", bridge));
        asker = fixture.connect("asker", {"zoka.trelk"});
        bystander = fixture.connect("bystander", {"zoka.trelk"});
        facade->take();
    }
    void TearDown() override {
        fixture.hub->shutdown();
        device::IDeviceLib::setInstance(nullptr);
    }

    // Runs a method as the asker: "" when it was accepted, else the name of
    // the argument it reported missing.
    std::string call(const std::string& method, Variant::StringMap args) {
        args["object"] = "zoka.trelk";
        args["method"] = method;
        const size_t before = asker->writeCount();
        const Variant result = fixture.hub->processRequest(Request(Variant(args), 1, asker));
        if (result.boolean()) return "";
        const std::vector<Response> written = asker->written();
        for (size_t i = before; i < written.size(); ++i)
            if (written[i].type == MessageType::Method && written[i].name == method)
                return written[i].data.stringValue();
        return "refused without a report";
    }
    // The data of the events of that name a connection took since from.
    static std::vector<Variant> events(const std::shared_ptr<test::RecordingConnection>& connection,
                                       const std::string& name, size_t from = 0) {
        std::vector<Variant> found;
        const std::vector<Response> written = connection->written();
        for (size_t i = from; i < written.size(); ++i)
            if (written[i].type == MessageType::Event && written[i].name == name)
                found.push_back(written[i].data);
        return found;
    }

    test::HubFixture fixture;
    std::shared_ptr<RecordingTrelk> facade = std::make_shared<RecordingTrelk>();
    std::shared_ptr<TrelkBridge> bridge = std::make_shared<TrelkBridge>(facade);
    std::shared_ptr<test::RecordingConnection> asker, bystander;
};

TEST_F(TrelkBridgeTest, ArgumentsReachTheFacadeOrTheFirstMissingOneIsReported) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Variant::StringMap session{{"url", "ws://h"},    {"context", "c9"}, {"requestHeader", ""},
                                     {"requestBody", "b"}, {"message", "m"},  {"plaintext", "p"},
                                     {"requestType", 0},   {"xid", 1},        {"curltimeout", 5}};
    Variant::StringMap withoutPlaintext = session;
    withoutPlaintext.erase("plaintext");
    const struct {
        const char* name;
        std::string method;
        Variant::StringMap args;
        std::string missing;     // "" when accepted
        std::string facadeCall;  // "" when nothing reaches the facade
    } cases[] = {
        {"name absent is empty", "AddInterfaceName", {}, "", "AddInterfaceName "},
        {"name decoded", "AddInterfaceName", {{"name", "a%20b+c"}}, "", "AddInterfaceName a b c"},
        {"dial timeout defaults",
         "DialGetDeviceInfo",
         {{"url", "http://p/d%20d.xml"}, {"USN", "u"}, {"serviceType", "s"}},
         "",
         "Dial http://p/d d.xml|u|s|10"},
        {"dial without USN", "DialGetDeviceInfo", {{"url", "x"}, {"serviceType", "s"}}, "USN", ""},
        {"interface not decoded",
         "InterfaceChanged",
         {{"newInterface", "a%20b+c"}, {"connected", true}, {"ipaddress", "10.0.0.7"}, {"ssid", "w+1"}},
         "",
         "InterfaceChanged a%20b+c|1|10.0.0.7|w+1"},
        {"interface without ssid",
         "InterfaceChanged",
         {{"newInterface", "e"}, {"connected", true}, {"ipaddress", "10.0.0.7"}},
         "ssid",
         ""},
        {"patterns as one string",
         "SearchForTrelkDevices",
         {{"serviceType", "urn"}, {"headerPatterns", "X-"}},
         "",
         "Search urn|[]|1,-1"},
        {"patterns listed and decoded",
         "SearchForTrelkDevices",
         {{"serviceType", "urn%3Ax"},
          {"headerPatterns", Variant::Array{"X-A%20", 5}},
          {"mx", 3},
          {"numSsdpSearches", "2"}},
         "",
         "Search urn:x|[X-A ,5]|3,2"},
        {"pattern that is null",
         "SearchForTrelkDevices",
         {{"serviceType", "urn"}, {"headerPatterns", Variant::Array{"X-", Variant()}}},
         "headerPatterns",
         ""},
        {"xid truncated, type a flag",
         "SendTrelkHttpRequest",
         {{"url", "http://p/a%20b+c"},
          {"requestType", 2},
          {"xid", 12.9},
          {"curltimeout", 5},
          {"requestHeader", "X-A:%201"},
          {"requestBody", "a=b"}},
         "",
         "Http http://p/a b c|1|12|5|X-A: 1|a=b"},
        {"type zero is clear",
         "SendTrelkHttpRequest",
         {{"url", "u"},
          {"requestType", 0},
          {"xid", -3.7},
          {"curltimeout", 5},
          {"requestHeader", ""},
          {"requestBody", ""}},
         "",
         "Http u|0|-3|5||"},
        {"http xid not a number",
         "SendTrelkHttpRequest",
         {{"url", "u"},
          {"requestType", 0},
          {"xid", nan},
          {"curltimeout", 5},
          {"requestHeader", ""},
          {"requestBody", ""}},
         "xid",
         ""},
        {"http without body",
         "SendTrelkHttpRequest",
         {{"url", "u"}, {"requestType", 0}, {"xid", 1}, {"curltimeout", 5}, {"requestHeader", ""}},
         "requestBody",
         ""},
        {"websocket xid",
         "SendWebSocketMessage",
         {{"host", "10.0.0.2"}, {"xid", 5.7}, {"body", "a+b"}},
         "",
         "WebSocket 10.0.0.2|5|a b"},
        {"websocket xid negative",
         "SendWebSocketMessage",
         {{"host", "h"}, {"xid", -1}, {"body", "b"}},
         "xid",
         ""},
        {"websocket xid infinite",
         "SendWebSocketMessage",
         {{"host", "h"}, {"xid", inf}, {"body", "b"}},
         "xid",
         ""},
        {"websocket xid past the range",
         "SendWebSocketMessage",
         {{"host", "h"}, {"xid", 1e20}, {"body", "b"}},
         "xid",
         ""},
        {"websocket without host", "SendWebSocketMessage", {{"xid", 1}, {"body", "b"}}, "host", ""},
        {"reply headers absent", "SetDeviceReplyHeaders", {}, "", "SetDeviceReplyHeaders []"},
        {"reply header null",
         "SetDeviceReplyHeaders",
         {{"deviceReplyHeaders", Variant::Array{Variant()}}},
         "deviceReplyHeaders",
         ""},
        {"configure defaults",
         "TrelkConfigure",
         {{"advertisingPeriod", 30},
          {"advertisingTTL", 2},
          {"advertisingPort", 1900},
          {"listeningPort", 9080}},
         "",
         "TrelkConfigure 30,2,1900,9080,-1,-1"},
        {"configure without listening port",
         "TrelkConfigure",
         {{"advertisingPeriod", 30}, {"advertisingTTL", 2}, {"advertisingPort", 1900}},
         "listeningPort",
         ""},
        {"init with the TV's name, port ignored",
         "TrelkInit",
         {{"host", "10.0.0.7"}, {"port", "x"}, {"serviceType", "urn%3As"}, {"uuid", "u-1"}},
         "",
         "trelkInit 10.0.0.7|urn:s|u-1|K\xc3\xbc"
         "che <1> & 2|0"},
        {"init without uuid", "TrelkInit", {{"host", "h"}, {"serviceType", "s"}}, "uuid", ""},
        {"upnp init decoded", "TrelkUpnpInit", {{"host", "10.0.0.7%20"}}, "", "TrelkUpnpInit 10.0.0.7 "},
        {"upnp init without host", "TrelkUpnpInit", {}, "host", ""},
        {"session message unknown context", "SendSessionMessage", session, "", ""},
        {"session message without plaintext", "SendSessionMessage", withoutPlaintext, "plaintext", ""},
        {"no-argument methods", "StopTrelkDiscovery", {}, "", "StopTrelkDiscovery"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.missing, call(c.method, c.args)) << c.name;
        EXPECT_EQ(c.facadeCall.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.facadeCall},
                  facade->take())
            << c.name;
    }
}

TEST_F(TrelkBridgeTest, PropertiesAndTheBuiltInDescription) {
    Variant value;
    ASSERT_TRUE(bridge->getProperty(TrelkBridge::NativeVersion, &value));
    EXPECT_EQ("2013.2", value.string());
    ASSERT_TRUE(bridge->getProperty(TrelkBridge::State, &value));
    EXPECT_EQ(0, value.integer());
    ASSERT_TRUE(bridge->getProperty(TrelkBridge::InterfaceName, &value));
    EXPECT_EQ("none", value.string());
    EXPECT_FALSE(bridge->getProperty(4, &value));
    EXPECT_EQ("", call("describe", {}));
    const std::string described = asker->lines().back();
    EXPECT_NE(std::string::npos, described.find("\"sessionId\"")) << described;
    EXPECT_NE(std::string::npos, described.find("\"numSsdpSearches\"")) << described;
}

TEST_F(TrelkBridgeTest, ContextsOpenOnlyForWholeSecretsAndCloseOnce) {
    const std::string& secret = trelk::test_peer::secret();
    // 47 bytes: one short of both keys.
    const std::string shortSecret = base::Base64::encode(std::string(47, 'k'));
    EXPECT_EQ("", call("beginContext", {{"idx", 1}, {"sharedSecret", secret}}));
    EXPECT_EQ("", call("beginContext", {{"idx", "7"}, {"sharedSecret", secret}}));
    EXPECT_EQ("sharedSecret", call("beginContext", {{"idx", 2}, {"sharedSecret", ""}}));
    EXPECT_EQ("sharedSecret", call("beginContext", {{"idx", 2}, {"sharedSecret", shortSecret}}));
    EXPECT_EQ("sharedSecret", call("beginContext", {{"idx", 2}, {"sharedSecret", "not base64 at all!"}}));
    EXPECT_EQ("idx", call("beginContext", {{"sharedSecret", secret}}));
    EXPECT_EQ("", call("beginContext", {{"idx", 3}, {"sharedSecret", secret}}));
    EXPECT_EQ("", call("endContext", {{"context", "c2"}}));
    EXPECT_EQ("context", call("endContext", {{"context", "c2"}, {"idx", 4}}));
    EXPECT_EQ("context", call("endContext", {{"context", "C1"}, {"idx", 4}}));
    EXPECT_EQ("", call("endContext", {{"context", "c1"}, {"idx", 5}}));
    std::vector<std::string> answers;
    for (const Variant& answer : events(asker, "returnValue")) answers.push_back(answer.toString());
    EXPECT_EQ((std::vector<std::string>{
                  R"({"data":{"context":"c1"},"idx":1})", R"({"data":{"context":"c2"},"idx":7})",
                  R"({"data":{"context":"c3"},"idx":3})", R"({"idx":0})", R"({"idx":5})"}),
              answers)
        << "refused secrets take no id";
    EXPECT_TRUE(facade->take().empty());
}

// The plaintext of a received message reaches the connection that asked,
// never a bystander; a forged one gets the HMAC it should have carried.
TEST_F(TrelkBridgeTest, SessionMessagesAreAnsweredToTheAskerAlone) {
    const trelk::test_peer::Sealed sealed = trelk::test_peer::seal("{\"op\":\"pause\"}");
    ASSERT_EQ("", call("beginContext", {{"idx", 1}, {"sharedSecret", trelk::test_peer::secret()}}));
    std::string forged = sealed.hmac;
    forged[3] = forged[3] == 'A' ? 'B' : 'A';
    // The script passes what it received as URL-encoded text.
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char ch : text) out += ch == '+' ? "%2B" : ch == '%' ? "%25" : std::string(1, ch);
        return out;
    };
    const struct {
        const char* name;
        std::string context, hmac, idx;
        std::string answer;  // "" for none
    } cases[] = {
        {"genuine", "c1", sealed.hmac, "11",
         R"({"data":{"hmac":")" + sealed.hmac + R"(","plaintext":"{\"op\":\"pause\"}"},"idx":"11"})"},
        {"forged", "c1", forged, "12",
         R"({"data":{"hmac":")" + sealed.hmac + R"(","plaintext":""},"idx":"12"})"},
        {"unknown context", "c9", sealed.hmac, "13", R"({"data":{"hmac":"","plaintext":""},"idx":"13"})"},
        {"no idx, no answer", "c1", sealed.hmac, "", ""},
    };
    for (const auto& c : cases) {
        const size_t askerFrom = asker->writeCount();
        Variant::StringMap args{{"context", c.context},
                                {"message", escaped(sealed.message)},
                                {"messageHmac", escaped(c.hmac)},
                                {"ciphertext", escaped(sealed.payload)}};
        if (!c.idx.empty()) args["idx"] = c.idx;
        EXPECT_EQ("", call("ProcessSessionMessage", args)) << c.name;
        const std::vector<Variant> answers = events(asker, "returnValue", askerFrom);
        if (c.answer.empty()) {
            EXPECT_TRUE(answers.empty()) << c.name;
        } else {
            ASSERT_EQ(1u, answers.size()) << c.name;
            EXPECT_EQ(c.answer, answers[0].toString()) << c.name;
        }
    }
    for (const std::string& line : bystander->lines())
        EXPECT_EQ(std::string::npos, line.find("pause")) << line;
    EXPECT_EQ("ciphertext",
              call("ProcessSessionMessage", {{"context", "c1"}, {"message", "m"}, {"messageHmac", "h"}}));

    // A send names an open context; the facade gets it with the decoded texts.
    facade->take();
    EXPECT_EQ("", call("SendSessionMessage", {{"url", "ws://10.0.0.2"},
                                              {"context", "c1"},
                                              {"requestHeader", ""},
                                              {"requestBody", "ciphertext=ciphertext"},
                                              {"message", "ciphertext=ciphertext"},
                                              {"plaintext", "a%20b"},
                                              {"requestType", 1},
                                              {"xid", 9.5},
                                              {"curltimeout", 3}}));
    EXPECT_EQ(std::vector<std::string>{"Session ws://10.0.0.2|1|9|3|context||ciphertext=ciphertext|"
                                       "ciphertext=ciphertext|a b"},
              facade->take());
}

// Each callback is one "ITrelk" event; state and interface changes update
// the properties first; peer texts are percent-encoded up to a zero byte.
TEST_F(TrelkBridgeTest, CallbacksBecomeEvents) {
    const std::string withZero("ab\0cd", 5);
    const struct {
        const char* name;
        std::function<void()> raise;
        std::vector<std::string> lines;  // property updates, then the event's data
    } cases[] = {
        {"state",
         [&] { bridge->stateChanged(1, "home net"); },
         {R"(update {"state":0})", R"({"ssid":"home net","state":1,"type":"statechanged"})"}},
        {"interface",
         [&] { bridge->interfaceChanged("eth0", "wlan 0", true); },
         {R"(update {"interfaceName":"none"})", R"(update {"localIPAddress":"10.0.0.7"})",
          R"({"connected":true,"newInterface":"wlan%200","prevInterface":"eth0","type":"interfacechanged"})"}},
        {"found",
         [&] {
             bridge->deviceFound("http://10.0.0.2:80/", "urn:x", "uuid:1",
                                 "K\xc3\xbc"
                                 "che TV!",
                                 {{"X-Friendly-Name", "a b"}, {"x-case", "1"}, {"X-Friendly-Name", "later"}},
                                 true, false);
         },
         {R"({"USN":"uuid%3A1","activated":true,"friendlyName":"K%C3%BCche%20TV!",)"
          R"("location":"http%3A%2F%2F10.0.0.2%3A80%2F","paired":false,)"
          R"("responseHeaders":{"X-Friendly-Name":"later","x-case":"1"},"serviceType":"urn%3Ax","type":"devicefound"})"}},
        {"kept characters",
         [&] { bridge->deviceByeBye("Aa0!'()*-._~", withZero); },
         {R"({"USN":"ab","serviceType":"Aa0!'()*-._~","type":"devicebyebye"})"}},
        {"http",
         [&] { bridge->httpResponse("http://p/a b", 1, 12, 200, "A: b c\r\n", "x y"); },
         {R"({"body":"x%20y","code":200,"headers":"A: b c\r\n","method":1,"type":"httpresponse",)"
          R"("url":"http%3A%2F%2Fp%2Fa%20b","xid":12})"}},
        {"dial unchanged",
         [&] {
             bridge->dialDeviceInfoResponse("http://p/a b", "u s", "urn:x", Variant::StringMap{},
                                            Variant::StringMap{});
         },
         {R"({"USN":"u s","desc":{},"responseHeaders":{},"serviceType":"urn:x","type":"DialDeviceInfoResponse",)"
          R"("url":"http://p/a b"})"}},
        {"sent",
         [&] { bridge->webSocketSent("10.0.0.2", 77); },
         {R"({"body":"","host":"10.0.0.2","type":"WebSocketSent","xid":77})"}},
        {"error", [&] { bridge->error(102); }, {R"({"error":102,"type":"error"})"}},
        {"upnp", [&] { bridge->upnpInitComplete(); }, {R"({"type":"UpnpInitComplete"})"}},
    };
    for (const auto& c : cases) {
        const size_t from = asker->writeCount();
        c.raise();
        std::vector<std::string> lines;
        const std::vector<Response> written = asker->written();
        for (size_t i = from; i < written.size(); ++i) {
            if (written[i].type == MessageType::Event) {
                EXPECT_EQ("ITrelk", written[i].name) << c.name;
                lines.push_back(written[i].data.toString());
            } else {
                lines.push_back("update " + written[i].data.toString());
            }
        }
        EXPECT_EQ(c.lines, lines) << c.name;
    }
    // The JSON text hides the kinds: a peer response's xid is a number, a
    // WebSocket send's an integer.
    bridge->httpResponse("u", 0, 3, 200, "", "");
    bridge->webSocketSent("h", 3);
    const std::vector<Variant> last = events(asker, "ITrelk", asker->writeCount() - 2);
    ASSERT_EQ(2u, last.size());
    EXPECT_EQ(Variant::Type::Double, last[0]["xid"].type());
    EXPECT_EQ(Variant::Type::Integer, last[1]["xid"].type());
}

// The context methods from several pool threads at once, while the core's
// callbacks raise events that read the properties: every context gets an id
// of its own, every message of it opens, and nothing waits for ever.
TEST_F(TrelkBridgeTest, ContextMethodsOnSeveralPoolThreadsBesideEvents) {
    const trelk::test_peer::Sealed sealed = trelk::test_peer::seal("together");
    const auto escaped = [](const std::string& text) {
        std::string out;
        for (char ch : text) out += ch == '+' ? "%2B" : ch == '%' ? "%25" : std::string(1, ch);
        return out;
    };
    const int kContexts = 24;
    std::atomic<bool> raising{true};
    std::thread raiser([&] {
        while (raising) {
            bridge->stateChanged(1, "");
            bridge->interfaceChanged("v0", "v0", true);
        }
    });
    for (int i = 1; i <= kContexts; ++i) {
        fixture.hub->postRequest(Request(test::map({{"object", "zoka.trelk"},
                                                    {"method", "beginContext"},
                                                    {"idx", i},
                                                    {"sharedSecret", trelk::test_peer::secret()}}),
                                         1, asker));
    }
    const auto answered = [&](size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (events(asker, "returnValue").size() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            asker->waitForWrites(asker->writeCount() + 1, std::chrono::milliseconds(200));
        }
        return true;
    };
    ASSERT_TRUE(answered(kContexts));
    std::set<std::string> ids;
    for (const Variant& answer : events(asker, "returnValue")) ids.insert(answer["data"]["context"].string());
    EXPECT_EQ(static_cast<size_t>(kContexts), ids.size());
    for (const std::string& id : ids) {
        fixture.hub->postRequest(Request(test::map({{"object", "zoka.trelk"},
                                                    {"method", "ProcessSessionMessage"},
                                                    {"idx", "p" + id},
                                                    {"context", id},
                                                    {"message", escaped(sealed.message)},
                                                    {"messageHmac", escaped(sealed.hmac)},
                                                    {"ciphertext", escaped(sealed.payload)}}),
                                         1, asker));
        fixture.hub->postRequest(Request(test::map({{"object", "zoka.trelk"},
                                                    {"method", "SendSessionMessage"},
                                                    {"url", "ws://h"},
                                                    {"context", id},
                                                    {"requestHeader", ""},
                                                    {"requestBody", "ciphertext=ciphertext"},
                                                    {"message", "ciphertext=ciphertext"},
                                                    {"plaintext", "p"},
                                                    {"requestType", 0},
                                                    {"xid", 1},
                                                    {"curltimeout", 5}}),
                                         1, asker));
        fixture.hub->postRequest(Request(
            test::map({{"object", "zoka.trelk"}, {"method", "endContext"}, {"idx", 0}, {"context", id}}), 1,
            asker));
    }
    ASSERT_TRUE(answered(kContexts * 3));
    raising = false;
    raiser.join();
    // The pool runs the calls in any order: a message whose context was
    // closed first answers empty, one that found it opens, never half.
    int processed = 0;
    for (const Variant& answer : events(asker, "returnValue")) {
        if (answer["idx"].stringValue().compare(0, 1, "p") != 0) continue;
        ++processed;
        const bool found = !answer["data"]["hmac"].stringValue().empty();
        EXPECT_EQ(found ? "together" : "", answer["data"]["plaintext"].stringValue());
    }
    EXPECT_EQ(kContexts, processed);
    size_t sends = 0;
    for (const std::string& call : facade->take()) sends += call.compare(0, 8, "Session ") == 0;
    // A context closed before its send ran is no fault; one sent twice is.
    EXPECT_LE(sends, static_cast<size_t>(kContexts));
}

TEST_F(TrelkBridgeTest, SecretsAndPlaintextsAreMaskedInLogs) {
    Variant::StringMap request{
        {"sharedSecret", Variant("c2VjcmV0")},
        {"args", Variant(Variant::StringMap{{"plaintext", Variant("launch the thing")}})},
        {"xid", Variant(7)}};
    const std::string logged = SecretMembers::maskedJson(Variant(request));
    EXPECT_EQ(std::string::npos, logged.find("c2VjcmV0")) << logged;
    EXPECT_EQ(std::string::npos, logged.find("launch the thing")) << logged;
    EXPECT_NE(std::string::npos, logged.find("\"xid\":7")) << logged;
}

// The object over the real core in the TV's network namespace, the python
// SSDP peer answering from the other one; a hub of its own for each case,
// since one way of taking the object down is the hub's shutdown.
class TrelkBridgeOnCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        std::string why;
        ASSERT_TRUE(net.start(&why)) << why;
        core = std::make_shared<trelk::Trelk>();
        // The TV's side of the link is the interface the core runs on.
        system->set({quorvex::test::iface("v0", "10.77.0.1")});
        trelk::TrelkNetworkManager::CoreLibrary library;
        library.addSystemEventListener = [](const std::weak_ptr<device::ISystem::EventDispatcher>&) {};
        library.system = [this] { return system; };
        ASSERT_EQ(trelk::TrelkError_OK, manager->init(library, core));
    }
    void TearDown() override {
        manager->deinit();
        if (core) {
            core->TrelkDeinit();
            core.reset();
        }
        net.inside.reset();
    }

    // Starts the core, searches and has the peer answer the search.
    void searchAnswered() {
        ASSERT_EQ(trelk::TrelkError_OK,
                  core->trelkInit("10.77.0.1", "urn:x-test:service:remote:1", "tv-5", "TV", false));
        net.clear();
        ASSERT_EQ(trelk::TrelkError_OK, core->SearchForTrelkDevices(kKind, {}, 1, 1));
        const std::string searcher = net.senderOf("ST: " + kKind);
        ASSERT_FALSE(searcher.empty());
        ASSERT_FALSE(net.send("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nST: " + kKind +
                                  "\r\nLOCATION: http://10.77.0.2:8008/\r\nUSN: uuid:phone-1::" + kKind +
                                  "\r\n\r\n",
                              searcher)
                         .empty());
    }

    const std::string kKind = "urn:x-test:service:phone:1";
    quorvex::test::SsdpNamespacePair net;
    quorvex::test::TempDir folder;
    std::shared_ptr<quorvex::test::ListedSystem> system =
        std::make_shared<quorvex::test::ListedSystem>(folder.path());
    std::shared_ptr<trelk::TrelkNetworkManager> manager = std::make_shared<trelk::TrelkNetworkManager>();
    std::shared_ptr<trelk::Trelk> core;
};

// The object destroyed on another thread, by the hub, while the core's pool
// thread delivers a peer's answer: inside the object's own callback (held
// in the page's write of the event), or just before it (held in a listener
// ahead of the object). The destruction waits for the delivery under way
// and never deadlocks with it, and no later delivery reaches the object.
TEST_F(TrelkBridgeOnCoreTest, DestroyedWhileADiscoveryCallbackRunsOrIsAboutTo) {
    const struct {
        const char* name;
        bool inside;    // held inside the object's callback, else before it
        bool shutdown;  // the hub shuts down, else the object is removed
    } cases[] = {
        {"inside the callback, removed", true, false},
        {"inside the callback, hub shut down", true, true},
        {"before the callback, removed", false, false},
        {"before the callback, hub shut down", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::HubFixture fixture;
        ASSERT_TRUE(fixture.start());
        const std::shared_ptr<test::RecordingConnection> page = fixture.connect("page", {"zoka.trelk"});
        trelk::HoldGate inCallback;
        if (c.inside)
            page->onWrite([&](const Response& response) {
                if (response.type == MessageType::Event && response.data["type"].string() == "devicefound")
                    inCallback.holdOnce();
            });
        trelk::HoldingListener ahead;
        if (!c.inside) core->addListener(&ahead);
        {
            auto bridge = std::make_shared<TrelkBridge>(core);
            ASSERT_TRUE(fixture.hub->addObject("zoka", bridge));
        }
        const std::weak_ptr<ZvObject> object = fixture.hub->root()->findDescendant("zoka.trelk");
        ASSERT_FALSE(object.expired());
        ASSERT_NO_FATAL_FAILURE(searchAnswered());
        trelk::HoldGate& held = c.inside ? inCallback : ahead.gate;
        ASSERT_TRUE(held.waitHeld());

        // A deadlock between the two threads ends the program with this.
        quorvex::test::Deadline deadline(20, std::string("destroying the trelk object, ") + c.name);
        std::thread destroyer([&] {
            if (c.shutdown)
                fixture.hub->shutdown();
            else
                EXPECT_TRUE(fixture.hub->removeObject("zoka.trelk"));
        });
        // Its last reference is gone: its destruction is under way.
        EXPECT_TRUE(quorvex::test::waitFor([&] { return object.expired(); }, 10000));
        held.release();
        destroyer.join();
        if (!c.inside) core->removeListener(&ahead);
    }
    // The core runs on, and its answers reach its listeners and no freed one.
    trelk::RecordingListener listener;
    core->addListener(&listener);
    ASSERT_NO_FATAL_FAILURE(searchAnswered());
    EXPECT_EQ("found http://10.77.0.2:8008/ " + kKind + " uuid:phone-1 ", listener.waitFor("found"));
    core->removeListener(&listener);
}

}  // namespace
}  // namespace zeq
}  // namespace quorvex
