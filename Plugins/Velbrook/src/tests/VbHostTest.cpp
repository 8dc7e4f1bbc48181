#include <gtest/gtest.h>

#include <glob.h>
#include <filesystem>

#include "BrastlePeer.h"
#include "ProcessRunner.h"
#include "VbHost.h"
#include "WaitFor.h"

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
        service.command(parseJsonLine(R"({"op": "clear"})"));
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

TEST_F(VbHostTest, ALineNestedDeeperThanTheHostReadsIsAnsweredAndTheHostGoesOn) {
    startHost();
    const Json::Value refused =
        host.runLine(R"({"op": "registerVB", "a": )" + std::string(11, '[') + std::string(11, ']') + "}");
    EXPECT_TRUE(refused.isMember("error")) << jsonText(refused);
    ASSERT_EQ(host.run(R"({"op": "registerVB"})")["return"].asInt(), 0);
    EXPECT_EQ(host.done("registerVB")["status"].asInt(), 0);
    EXPECT_EQ(entries("register").size(), 1u);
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
         parseJsonLine(
             R"({"body": "<ProvisionReturn><primary name=\"vel_brook\" port=\"80\" address=\"api.velbrook.test\"/></ProvisionReturn>"})"),
         0, 0},
        {"provisioning names another port", "provision",
         parseJsonLine(
             R"({"body": "<ProvisionReturn><primary name=\"vel_brook\" port=\"8080\" address=\"x\"/></ProvisionReturn>"})"),
         -16, 0},
        {"provisioning fails", "provision", parseJsonLine(R"({"status": 500})"), -209, 0},
        {"authentication refused", "auth", Json::Value("fail"), 0, -208},
        {"authentication answer not XML", "auth", Json::Value("malformed"), 0, -500},
        {"authentication answer of another root", "auth", Json::Value("wrongroot"), 0, -16},
        {"401 without a body", "auth", parseJsonLine(R"({"status": 401})"), 0, -202},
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

Json::Value command(const std::string& op, const Json::Value& fields = Json::Value(Json::objectValue)) {
    Json::Value out = fields;
    out["op"] = op;
    return out;
}

// The content downloader's folders of a process.
std::vector<std::string> downloadFolders(pid_t pid) {
    glob_t found;
    std::vector<std::string> folders;
    if (glob(("/tmp/velbrook-" + std::to_string(pid) + "-*").c_str(), 0, nullptr, &found) == 0)
        for (size_t i = 0; i < found.gl_pathc; ++i) folders.push_back(found.gl_pathv[i]);
    globfree(&found);
    return folders;
}

TEST_F(VbHostTest, TheWholeRoadOfTheSharingService) {
    startHost();
    authenticate();

    // Groups: two with pictures, and one created with a name that needs encoding.
    ASSERT_EQ(
        host.run(R"({"op": "retrieveGroupList", "person": "", "index": 0, "count": 10})")["return"].asInt(),
        0);
    const Json::Value groups = host.done("retrieveGroupList");
    ASSERT_EQ(groups["status"].asInt(), 0) << jsonText(groups);
    ASSERT_EQ(groups["groups"].size(), 2u);
    EXPECT_EQ(groups["groups"][0]["id"].asString(), "g1");
    const int picture = groups["groups"][0]["image"]["picture"].asInt();
    ASSERT_GE(picture, 0);

    Json::Value create;
    create["name"] = "Trip & Co=1";
    ASSERT_EQ(host.run(command("createGroup", create))["return"].asInt(), 0);
    const Json::Value created = host.done("createGroup");
    EXPECT_EQ(created["status"].asInt(), 0);
    EXPECT_EQ(created["group"]["name"].asString(), "Trip & Co=1");
    EXPECT_EQ(jsonText(entries("group.create")[0]["form"]), R"([["group_name","Trip & Co=1"]])");

    // A content uploaded from a file, its progress rising to the total while the answer is held.
    const std::string bytes = brastletest::pattern(3 << 20);
    Json::Value upload;
    upload["group"] = "g1";
    upload["mime"] = "image/jpeg";
    upload["description"] = "sea";
    upload["path"] = service.dir().write("sea.jpg", bytes);
    service.answer("transfer", parseJsonLine(R"({"hold": true})"));
    const Json::Value queued = host.run(command("createContent", upload));
    ASSERT_EQ(queued["return"].asInt(), 0) << jsonText(queued);
    EXPECT_EQ(queued["key"].asInt(), 12);
    Json::Value progress;
    progress["ref"] = queued["ref"];
    Json::Value seen;
    ASSERT_TRUE(test::waitFor([&] {
        seen = host.run(command("progress", progress));
        return seen["return"].asInt() == 0 && seen["total"].asDouble() > 0 &&
               seen["transferred"].asDouble() == seen["total"].asDouble();
    })) << jsonText(seen);
    EXPECT_GT(seen["total"].asDouble(), double(3 << 20));
    ASSERT_TRUE(test::waitFor([&] { return service.held() == 1; }));
    service.command(parseJsonLine(R"({"op": "release"})"));
    const Json::Value uploaded = host.done("createContent");
    EXPECT_EQ(uploaded["status"].asInt(), 0) << jsonText(uploaded);
    const auto transfer = entries("transfer");
    ASSERT_EQ(transfer.size(), 1u);
    EXPECT_EQ(transfer[0]["host"].asString(), ServiceInNamespace::kApiHost);
    ASSERT_EQ(transfer[0]["parts"].size(), 1u);
    EXPECT_EQ(transfer[0]["parts"][0]["name"].asString(), "filename");
    EXPECT_EQ(transfer[0]["parts"][0]["filename"].asString(), "sea.jpg");
    EXPECT_EQ(transfer[0]["parts"][0]["type"].asString(), "image/jpeg");
    EXPECT_EQ(transfer[0]["parts"][0]["sha256"].asString(), sha256Hex(bytes));

    // The group's feed, one content and its comments.
    ASSERT_EQ(
        host.run(R"({"op": "retrieveGroupFeeds", "group": "g1", "before": "c0", "count": 10})")["return"]
            .asInt(),
        0);
    const Json::Value feed = host.done("retrieveGroupFeeds");
    EXPECT_EQ(feed["status"].asInt(), 0);
    ASSERT_EQ(feed["contents"].size(), 2u);
    ASSERT_EQ(host.run(R"({"op": "viewContent", "content": "g1-c1"})")["return"].asInt(), 0);
    const Json::Value viewed = host.done("viewContent");
    EXPECT_EQ(viewed["content"]["id"].asString(), "g1-c1");
    EXPECT_EQ(viewed["content"]["width"].asInt(), 640);
    ASSERT_EQ(host.run(R"({"op": "retrieveComments", "content": "g1-c1", "index": 0, "count": 5})")["return"]
                  .asInt(),
              0);
    EXPECT_EQ(host.done("retrieveComments")["comments"].size(), 2u);
    ASSERT_EQ(host.run(R"({"op": "createComment", "content": "g1-c1", "text": "a & b"})")["return"].asInt(),
              0);
    EXPECT_EQ(host.done("createComment")["status"].asInt(), 0);
    EXPECT_EQ(jsonText(entries("comment.add")[0]["form"]), R"([["description","a & b"]])");
    ASSERT_EQ(host.run(R"({"op": "viewComment", "comment": "g1-c1-m1"})")["return"].asInt(), 0);
    EXPECT_EQ(host.done("viewComment")["comment"]["text"].asString(), "viewed");
    ASSERT_EQ(host.run(R"({"op": "deleteComment", "comment": "g1-c1-m1"})")["return"].asInt(), 0);
    EXPECT_EQ(host.done("deleteComment")["status"].asInt(), 0);

    // A file, and a picture's bytes through the content downloader.
    Json::Value file;
    file["url"] = "https://api.velbrook.test/files/photo.bin?size=200000";
    file["dir"] = service.dir().path();
    ASSERT_EQ(host.run(command("download", file))["return"].asInt(), 0);
    const Json::Value downloaded = host.done("download");
    EXPECT_EQ(downloaded["status"].asInt(), 0);
    EXPECT_EQ(downloaded["name"].asString(), "photo.bin");
    EXPECT_EQ(downloaded["sha256"].asString(), sha256Hex(brastletest::pattern(200000)));
    Json::Value fetch;
    fetch["index"] = picture;
    ASSERT_EQ(host.run(command("picture", fetch))["return"].asInt(), 0);
    const Json::Value streamed = host.done("picture");
    EXPECT_EQ(streamed["status"].asInt(), 0);
    EXPECT_EQ(streamed["sha256"].asString(), sha256Hex(brastletest::pattern(1000)));
    const auto folders = downloadFolders(host.pid());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(test::waitFor([&] { return std::filesystem::is_empty(folders[0]); }));

    EXPECT_EQ(host.finish(), 0);
    EXPECT_FALSE(std::filesystem::exists(folders[0]));
    for (const Json::Value& entry : service.log())
        if (entry["operation"].asString() == "file") {
            EXPECT_TRUE(entry["why"].isNull());
        }
}

TEST_F(VbHostTest, ACancelMidDownloadGives600AndRemovesThePartialFile) {
    startHost();
    authenticate();
    Json::Value file;
    file["url"] = "https://api.velbrook.test/files/big.bin?size=5000000&slow=1";
    file["dir"] = service.dir().path();
    const Json::Value queued = host.run(command("download", file));
    ASSERT_EQ(queued["return"].asInt(), 0);
    ASSERT_TRUE(test::waitFor([&] { return service.held() == 1; }));
    ASSERT_TRUE(test::waitFor([&] { return std::filesystem::exists(service.dir().path() + "/big.bin"); }));
    Json::Value cancel;
    cancel["ref"] = queued["ref"];
    EXPECT_EQ(host.run(command("cancel", cancel))["return"].asInt(), 600);
    const Json::Value done = host.done("download");
    EXPECT_EQ(done["status"].asInt(), 600);
    EXPECT_FALSE(done["exists"].asBool());
    EXPECT_FALSE(std::filesystem::exists(service.dir().path() + "/big.bin"));
    EXPECT_TRUE(test::waitFor([&] { return host.run(command("cancel", cancel))["return"].asInt() == -9; }));
    cancel["provider"] = "Other";
    cancel["providerType"] = 13;
    EXPECT_EQ(host.run(command("cancel", cancel))["return"].asInt(), -1);
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(VbHostTest, AnUploadAddressOnAnotherServerSendsNothing) {
    startHost();
    authenticate();
    Json::Value upload;
    upload["group"] = "g1";
    upload["mime"] = "image/jpeg";
    upload["path"] = service.dir().write("x.jpg", "abc");
    for (const char* url :
         {"https://other.velbrook.test/upload/{id}", "http://api.velbrook.test/upload/{id}"}) {
        Json::Value set;
        set["op"] = "set";
        set["config"]["upload_url"] = url;
        service.command(set);
        const Json::Value queued = host.run(command("createContent", upload));
        EXPECT_EQ(queued["return"].asInt(), -1) << url;
        EXPECT_EQ(queued["ref"].asInt(), 0) << url;
    }
    EXPECT_TRUE(entries("transfer").empty());
    EXPECT_EQ(entries("upload").size(), 2u);
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(VbHostTest, BadAnswersAndAHugeOne) {
    startHost();
    authenticate();
    const std::pair<const char*, int> cases[] = {
        {"malformed", -500}, {"wrongroot", -16}, {"fail", -16}, {"huge", 100}};
    for (const auto& c : cases) {
        service.answer("group.list", c.first);
        ASSERT_EQ(host.run(R"({"op": "retrieveGroupList", "index": 0, "count": 10})")["return"].asInt(), 0);
        const Json::Value done = host.done("retrieveGroupList", 60000);
        EXPECT_EQ(done["status"].asInt(), c.second) << c.first;
    }
    EXPECT_EQ(host.finish(), 0);
}

TEST_F(VbHostTest, DestroyingThePluginWithRequestsInFlightLeaksNothing) {
    startHost();
    authenticate();
    service.answer("group.list", parseJsonLine(R"({"hold": true})"));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(host.run(R"({"op": "retrieveGroupList", "index": 0, "count": 10})")["return"].asInt(), 0);
    Json::Value file;
    file["url"] = "https://api.velbrook.test/files/big.bin?size=5000000&slow=1";
    file["dir"] = service.dir().path();
    ASSERT_EQ(host.run(command("download", file))["return"].asInt(), 0);
    ASSERT_TRUE(test::waitFor([&] { return service.held() == 4; }));
    EXPECT_EQ(host.run(R"({"op": "destroy"})")["op"].asString(), "destroy");
    // No completion came, and LeakSanitizer finds every command freed.
    service.command(parseJsonLine(R"({"op": "release"})"));
    EXPECT_TRUE(host.done("retrieveGroupList", 2000).isNull());
    EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velbrooktest
