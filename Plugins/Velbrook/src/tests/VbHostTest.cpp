#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "VbHost.h"

namespace velbrooktest {
namespace {

TEST(VbHostLibraryTest, TheLibraryNamesNeitherLibcurlNorTheFramework) {
    const test::CommandResult dynamic = test::runCommand({"readelf", "-d", test::programPath("libvelbrook")});
    ASSERT_EQ(dynamic.exitCode, 0);
    EXPECT_NE(dynamic.output.find("[libxml++-2.6.so"), std::string::npos) << dynamic.output;
    EXPECT_NE(dynamic.output.find("[libcrypto.so"), std::string::npos) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("libcurl"), std::string::npos) << dynamic.output;
    EXPECT_EQ(dynamic.output.find("libbrastle"), std::string::npos) << dynamic.output;
    const test::CommandResult symbols =
        test::runCommand({"nm", "-D", "--defined-only", test::programPath("libvelbrook")});
    EXPECT_NE(symbols.output.find(" T createPlugin\n"), std::string::npos);
    EXPECT_NE(symbols.output.find(" T destroyPlugin\n"), std::string::npos);
}

// Every request the service saw that needed a signature carried a good one.
void expectAllSigned(const Json::Value& log) {
    for (const Json::Value& entry : log) {
        EXPECT_FALSE(entry["signed"].isBool() && !entry["signed"].asBool())
            << entry["path"].asString() << ": " << entry["why"].asString();
        EXPECT_TRUE(entry["why"].isNull()) << entry["path"].asString() << ": " << entry["why"].asString();
    }
}

class VbHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_SKIP_WITHOUT_NAMESPACES();
        ASSERT_TRUE(service.start()) << "the sharing service did not start in its namespaces";
    }
    void TearDown() override {
        if (!IsSkipped()) expectAllSigned(service.log());
    }
    void startHost(const std::string& options = std::string()) {
        ASSERT_TRUE(host.start(service, service.configure(options)));
    }
    void authenticate() {
        const Json::Value queued = host.run(R"({"op": "authVB"})");
        ASSERT_EQ(queued["return"].asInt(), 0) << jsonText(queued);
        const Json::Value done = host.done("authVB");
        ASSERT_EQ(done["status"].asInt(), 0) << jsonText(done);
    }
    // The service's log entries of one operation.
    std::vector<Json::Value> entries(const std::string& operation) {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : service.log())
            if (entry["operation"].asString() == operation) found.push_back(entry);
        return found;
    }

    ServiceInNamespace service;
    VbHostRun host;
};

TEST_F(VbHostTest, AuthenticationProvisionsThenSignsWithTheConfiguredCredentials) {
    startHost();
    authenticate();
    const auto provision = entries("provision");
    ASSERT_EQ(provision.size(), 1u);
    EXPECT_EQ(provision[0]["host"].asString(), "provision.velbrook.tv");
    EXPECT_EQ(jsonText(provision[0]["query"]), R"([["model","VEL_BROOK"],["csc",""],["mcc",""],["mnc",""]])");
    const auto auth = entries("auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0]["host"].asString(), ServiceInNamespace::kApiHost);
    EXPECT_TRUE(auth[0]["signed"].asBool());
    EXPECT_EQ(auth[0]["method"].asString(), "POST");
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(VbHostTest, TheServerTypeChoosesTheProvisioningServer) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "provision.velbrook.tv"},
        {"\"__SERVER_TYPE__\": \"OPERATING\", ", "provision.velbrook.tv"},
        {"\"__SERVER_TYPE__\": \"STAGING\", ", "provision-stg.velbrook.tv"},
        {"\"__SERVER_TYPE__\": \"operating\", ", "provision-stg.velbrook.tv"},
    };
    for (const auto& c : cases) {
        service.command(parseJson(R"({"op": "clear"})"));
        VbHostRun run;
        ASSERT_TRUE(run.start(service, service.configure(c.first)));
        ASSERT_EQ(run.run(R"({"op": "authVB"})")["return"].asInt(), 0);
        EXPECT_EQ(run.done("authVB")["status"].asInt(), 0);
        const auto provision = entries("provision");
        ASSERT_EQ(provision.size(), 1u);
        EXPECT_EQ(provision[0]["host"].asString(), c.second) << c.first;
        EXPECT_EQ(run.finish(), 0);
    }
}

TEST_F(VbHostTest, RegistrationGoesSignedToTheRegistrationServer) {
    startHost();
    ASSERT_EQ(host.run(R"({"op": "registerVB"})")["return"].asInt(), 0);
    EXPECT_EQ(host.done("registerVB")["status"].asInt(), 0);
    const auto registered = entries("register");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["host"].asString(), "register.velbrook.tv");
    EXPECT_EQ(registered[0]["path"].asString(), "/openapi/service/velbrook/service/register");
    EXPECT_TRUE(registered[0]["signed"].asBool());
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(VbHostTest, ProvisioningAndAuthenticationFailures) {
    struct Case {
        const char* what;
        const char* name;
        Json::Value behaviour;
        int returned;
        int completed;
    };
    const Case cases[] = {
        {"provisioning over port 80 still signs over https", "provision",
         parseJson(
             R"({"body": "<ProvisionReturn><primary name=\"vel_brook\" port=\"80\" address=\"api.velbrook.test\"/></ProvisionReturn>"})"),
         0, 0},
        {"provisioning names another port", "provision",
         parseJson(
             R"({"body": "<ProvisionReturn><primary name=\"vel_brook\" port=\"8080\" address=\"x\"/></ProvisionReturn>"})"),
         -16, 0},
        {"provisioning fails", "provision", parseJson(R"({"status": 500})"), -209, 0},
        {"authentication refused", "auth", Json::Value("fail"), 0, -208},
        {"authentication answer not XML", "auth", Json::Value("malformed"), 0, -500},
        {"authentication answer of another root", "auth", Json::Value("wrongroot"), 0, -16},
        {"401 without a body", "auth", parseJson(R"({"status": 401})"), 0, -202},
    };
    for (const Case& c : cases) {
        service.answer("provision", "ok");
        service.answer("auth", "ok");
        service.answer(c.name, c.behaviour);
        VbHostRun run;
        ASSERT_TRUE(run.start(service, service.configure()));
        const Json::Value queued = run.run(R"({"op": "authVB"})");
        EXPECT_EQ(queued["return"].asInt(), c.returned) << c.what;
        EXPECT_EQ(queued["key"].asInt(), 6) << c.what;
        if (c.returned == 0) {
            EXPECT_EQ(run.done("authVB")["status"].asInt(), c.completed) << c.what;
        } else {
            EXPECT_EQ(queued["ref"].asInt(), 0) << c.what;
            EXPECT_EQ(queued["status"].asInt(), c.returned) << c.what;
        }
        EXPECT_EQ(run.finish(), 0) << c.what;
    }
}

}  // namespace
}  // namespace velbrooktest
