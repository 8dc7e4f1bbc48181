#include "SystemServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "AppConfiguration.h"
#include "Response.h"

namespace quorvex {
namespace application {
namespace {

using base::Variant;

// Services whose requests are recorded instead of posted, and whose
// events are recorded instead of reaching an application.
class RecordingServices : public SystemServices {
public:
    bool sendRequest(const std::string& message) override {
        sent.push_back(message);
        return true;
    }
    void notify(int event, const std::string& text) override { events.emplace_back(event, text); }
    std::vector<std::string> sent;
    std::vector<std::pair<int, std::string>> events;
};

class SystemServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first message makes the services connected.
        services.handleResponse(zeq::Response::objectSyncStart());
        services.events.clear();
    }
    Variant properties(const char* name, const Variant& value) {
        Variant map;
        map[name] = value;
        return map;
    }
    RecordingServices services;
};

TEST_F(SystemServicesTest, MessageFormats) {
    services.checkLibraryVersions();
    services.addLibrary("a lib", "1.0", "1.1", "");
    services.addLibrary("b", "2", "3", "x=y");
    services.sendKey("UP");
    services.setProperty(SystemServices::Cookies, "c=1");  // Base64 "Yz0x"
    services.setProperty(SystemServices::UserAgentSuffix, "UA/1 (x)");
    services.invoke("zoka.log", "write", "");
    EXPECT_EQ((std::vector<std::string>{
                  "object=zoka.device&method=checkLibraryVersions",
                  "object=zoka.device&method=addLibrary&name=a%20lib&compiled=1.0&runtime=1.1",
                  "object=zoka.device&method=addLibrary&name=b&compiled=2&runtime=3&options=x%3Dy",
                  "object=zoka.device&method=sendKey&key=UP",
                  "object=zoka.system&property=cookies&value=Yz0x",
                  "object=zoka.system&property=userAgentSuffix&value=UA%2F1%20(x)",
                  "object=zoka.log&method=write",
              }),
              services.sent);
    EXPECT_EQ("c=1", services.property(SystemServices::Cookies));
}

TEST_F(SystemServicesTest, RequestKinds) {
    const struct {
        const char* query;
        int kind;
    } cases[] = {
        {"object=a&property=p", 4},
        {"object=a&property=p&value=", 3},
        {"object=a&method=m&property=p", 1},
        {"object=a&construct=c", 2},
        {"property=p", 0},
        {"object=a", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.kind, SystemServices::requestKind(Variant(Variant::fromQueryString(c.query, true))))
            << c.query;
}

TEST_F(SystemServicesTest, UpdatesAndEventsBecomeSystemEvents) {
    Variant update = properties("userAgentSuffix", "UA");
    update["trustStore"] = "UEVN";  // Base64 of "PEM"
    update["unknown"] = "x";
    services.handleResponse(zeq::Response::propertiesUpdate("zoka.system", update));
    services.handleResponse(zeq::Response::propertiesUpdate("zoka.other", properties("uiLanguage", "fr")));
    services.handleResponse(zeq::Response::event("zoka.system", "evaluate", "alert(1)", 0));
    services.handleResponse(zeq::Response::event("zoka.system", "aboutToQuit", Variant(), 0));
    services.handleResponse(zeq::Response::event("", "aboutToQuit", Variant(), 0));
    services.handleResponse(zeq::Response::event("", "factoryReset", Variant(), 0));
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{
                  {1, "PEM"}, {11, "UA"}, {14, "alert(1)"}, {9, ""}, {7, ""}}),
              services.events);
    EXPECT_EQ("PEM", services.property(SystemServices::TrustStore));
}

TEST_F(SystemServicesTest, TrustStoreKeptOutWhenNotUpdatable) {
    AppConfiguration::updatableTrustStore = false;
    services.handleResponse(zeq::Response::propertiesUpdate("zoka.system", properties("trustStore", "UEVN")));
    AppConfiguration::updatableTrustStore = true;
    EXPECT_TRUE(services.events.empty());
    EXPECT_EQ("", services.property(SystemServices::TrustStore));
}

TEST_F(SystemServicesTest, ReadyAfterSyncAndZokaReady) {
    services.handleResponse(zeq::Response::objectSyncComplete());
    services.handleResponse(zeq::Response::propertiesUpdate("zoka.system", properties("zokaReady", true)));
    EXPECT_TRUE(services.waitForReady());
}

}  // namespace
}  // namespace application
}  // namespace quorvex
