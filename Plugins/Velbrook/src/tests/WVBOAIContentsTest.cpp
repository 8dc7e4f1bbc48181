#include <gtest/gtest.h>

#include "SharingPeer.h"
#include "WaitFor.h"

namespace velbrooktest {
namespace {

struct ContentCall {
    Signal signal;
    int status = 1;
    std::string id, path, group;
    static void created(int status, const W::WContentProvider&, const W::WGroup& group,
                        const W::WContent& content, const std::string& path, uint64_t, void* self) {
        auto& call = *static_cast<ContentCall*>(self);
        call.status = status;
        call.id = content.getUID();
        call.path = path;
        call.group = group.getUID();
        call.signal.notify();
    }
    static void one(int status, const W::WContentProvider&, const W::WContent& content, uint64_t,
                    void* self) {
        auto& call = *static_cast<ContentCall*>(self);
        call.status = status;
        call.id = content.getUID();
        call.signal.notify();
    }
};

class WVBOAIContentsTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
        uploadTo(s_peer->base() + "/upload/{id}");
        group.setUID("g1");
        content.setMIMEType("image/jpeg");
        content.setUID("passed-in");
    }
    void TearDown() override {
        uploadTo("https://api.velbrook.test/upload/{id}");
        SharingSuite::TearDown();
    }
    void uploadTo(const std::string& url) {
        if (s_peer) s_peer->command(R"({"op": "set", "config": {"upload_url": ")" + url + R"("}})");
    }
    int create(const std::string& path, ContentCall& call, int type = 1) {
        return plugin->createContent(group, content, static_cast<W::VB_CONTENT_TYPE>(type), path,
                                     &ContentCall::created, &call, status);
    }
    std::vector<Json::Value> entries(const std::string& operation) {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : log())
            if (entry["operation"].asString() == operation) found.push_back(entry);
        return found;
    }

    W::WGroup group;
    W::WContent content;
    W::WRequestStatus status;
};

TEST_F(WVBOAIContentsTest, CreationAsksForAnAddressThenUploadsOnePart) {
    const std::string bytes = brastletest::pattern(1234);
    const std::string path = s_peer->dir().write("photo.jpg", bytes);
    content.setDescription("Trip & Co=1");
    ContentCall call;
    ASSERT_EQ(create(path, call), 0);
    EXPECT_EQ(status.getRequestID(), 12u);
    EXPECT_NE(status.getReqRefernce(), 0u);
    ASSERT_TRUE(call.signal.waitFor(1));
    EXPECT_EQ(call.status, 0);
    EXPECT_EQ(call.path, path);
    EXPECT_EQ(call.group, "g1");
    EXPECT_NE(call.id, "passed-in");
    const auto address = entries("upload"), transfer = entries("transfer");
    ASSERT_EQ(address.size(), 1u);
    ASSERT_EQ(transfer.size(), 1u);
    EXPECT_EQ(address[0]["path"].asString(), "/openapi/service/velbrook/g1/upload");
    EXPECT_EQ(jsonText(address[0]["form"]),
              R"([["type","photo"],["description","Trip & Co=1"],["file_size","1234"]])");
    EXPECT_TRUE(address[0]["signed"].asBool());
    EXPECT_TRUE(transfer[0]["signed"].asBool()) << transfer[0]["why"].asString();
    ASSERT_EQ(transfer[0]["parts"].size(), 1u);
    const Json::Value& part = transfer[0]["parts"][0];
    EXPECT_EQ(part["name"].asString(), "filename");
    EXPECT_EQ(part["filename"].asString(), "photo.jpg");
    EXPECT_EQ(part["type"].asString(), "image/jpeg");
    EXPECT_EQ(part["sha256"].asString(), sha256Hex(bytes));
}

TEST_F(WVBOAIContentsTest, TheFormTextFollowsDescriptionAndSize) {
    const std::pair<std::string, const char*> cases[] = {
        {"", R"(type=photo&)"},
        {"x", R"(type=photo&file_size=1)"},
    };
    for (const auto& c : cases) {
        s_peer->command(R"({"op": "clear"})");
        ContentCall call;
        ASSERT_EQ(create(s_peer->dir().write("f.jpg", c.first), call), 0);
        ASSERT_TRUE(call.signal.waitFor(1));
        EXPECT_EQ(entries("upload")[0]["rawBody"].asString(), c.second);
    }
}

TEST_F(WVBOAIContentsTest, RefusalsSendNothingAndLeaveNoCommand) {
    const std::string path = s_peer->dir().write("g.jpg", "abc");
    ContentCall call;
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
    };
    const Case cases[] = {
        {"a video", [&] { return create(path, call, 2); }, -15},
        {"no file path", [&] { return create("", call); }, -1},
        {"a file that is not there", [&] { return create(path + ".missing", call); }, -403},
        {"no group",
         [&] {
             return plugin->createContent(W::WGroup(), content, W::VB_CONTENT_PHOTO, path,
                                          &ContentCall::created, &call, status);
         },
         -1},
        {"no MIME type",
         [&] {
             return plugin->createContent(group, W::WContent(), W::VB_CONTENT_PHOTO, path,
                                          &ContentCall::created, &call, status);
         },
         -1},
        {"nothing to delete",
         [&] { return plugin->deleteContent(W::WContent(), &ContentCall::one, &call, status); }, -1},
        {"nothing to view",
         [&] { return plugin->viewContent(W::WContent(), &ContentCall::one, &call, status); }, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        EXPECT_EQ(status.getReqRefernce(), 0u) << c.what;
        EXPECT_EQ(status.getWStatus(), c.result) << c.what;
    }
    EXPECT_EQ(s_peer->log(), R"({"log": []})");
    EXPECT_EQ(call.signal.count(), 0);
}

TEST_F(WVBOAIContentsTest, TheUploadGoesOnlyOverHttpsToTheProvisionedServer) {
    const std::string path = s_peer->dir().write("h.jpg", "abc");
    const std::string elsewhere[] = {
        "https://other.velbrook.test/upload/{id}",
        "http://" + s_peer->address() + "/upload/{id}",
        "https://127.0.0.1:1/upload/{id}",
        "not an address",
    };
    for (const std::string& url : elsewhere) {
        s_peer->command(R"({"op": "clear"})");
        uploadTo(url);
        ContentCall call;
        EXPECT_EQ(create(path, call), -1) << url;
        EXPECT_EQ(status.getRequestID(), 12u);
        EXPECT_TRUE(entries("transfer").empty()) << url;
        EXPECT_EQ(entries("upload").size(), 1u) << url;
    }
    // An answer without the identifier or the address issues nothing.
    uploadTo(s_peer->base() + "/upload/{id}");
    s_peer->answer("upload", R"({"body": "<rsp><data><contentId>c1</contentId></data></rsp>"})");
    ContentCall call;
    EXPECT_EQ(create(path, call), -1);
    s_peer->answer("upload", R"({"status": 500})");
    EXPECT_EQ(create(path, call), -209);
    EXPECT_TRUE(entries("transfer").empty());
}

TEST_F(WVBOAIContentsTest, ProgressRisesToTheTotalWhileTheAnswerIsHeld) {
    const std::string path = s_peer->dir().write("big.jpg", std::string(2 << 20, 'b'));
    s_peer->answer("transfer", R"({"hold": true})");
    ContentCall call;
    ASSERT_EQ(create(path, call), 0);
    const uint64_t reference = status.getReqRefernce();
    double done = 0, total = 0;
    ASSERT_TRUE(test::waitFor([&] {
        return plugin->progressStatus(plugin->getContentProvider(), done, total, reference) == 0 &&
               total > 0 && done == total;
    }));
    EXPECT_GT(total, double(2 << 20));
    ASSERT_TRUE(test::waitFor([&] { return s_peer->command(R"({"op": "held"})") == R"({"held": 1})"; }));
    s_peer->command(R"({"op": "release"})");
    ASSERT_TRUE(call.signal.waitFor(1));
    EXPECT_EQ(call.status, 0);
}

TEST_F(WVBOAIContentsTest, DeleteAndViewSignWhatTheySend) {
    W::WContent asked;
    asked.setUID("c7");
    ContentCall deleted, viewed;
    ASSERT_EQ(plugin->deleteContent(asked, &ContentCall::one, &deleted, status), 0);
    ASSERT_TRUE(deleted.signal.waitFor(1));
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.id, "c7");
    Json::Value entry = last();
    EXPECT_EQ(entry["method"].asString(), "POST");
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/c7/delete");
    EXPECT_TRUE(entry["signed"].asBool());

    ASSERT_EQ(plugin->viewContent(asked, &ContentCall::one, &viewed, status), 0);
    EXPECT_EQ(status.getRequestID(), 15u);
    ASSERT_TRUE(viewed.signal.waitFor(1));
    EXPECT_EQ(viewed.status, 0);
    EXPECT_EQ(viewed.id, "c7");
    entry = last();
    EXPECT_EQ(jsonText(entry["query"]), R"([["option_include","creator,usage,comment"]])");
    EXPECT_TRUE(entry["signed"].asBool());

    // An answer of two contents hands over the first; an empty data element
    // or a fail the content given.
    const std::pair<const char*, std::pair<int, const char*>> answers[] = {
        {R"({"body": "<rsp><data><content contentId=\"a\"/><content contentId=\"b\"/></data></rsp>"})",
         {0, "a"}},
        {R"({"body": "<rsp><data/></rsp>"})", {0, "c7"}},
        {"\"fail\"", {-16, "c7"}},
        {"\"malformed\"", {-500, "c7"}},
    };
    for (const auto& a : answers) {
        s_peer->answer("view", a.first);
        ContentCall call;
        ASSERT_EQ(plugin->viewContent(asked, &ContentCall::one, &call, status), 0);
        ASSERT_TRUE(call.signal.waitFor(1));
        EXPECT_EQ(call.status, a.second.first) << a.first;
        EXPECT_EQ(call.id, a.second.second) << a.first;
    }
    s_peer->answer("delete", "\"fail\"");
    ContentCall refused;
    ASSERT_EQ(plugin->deleteContent(asked, &ContentCall::one, &refused, status), 0);
    ASSERT_TRUE(refused.signal.waitFor(1));
    EXPECT_EQ(refused.status, -16);
    EXPECT_EQ(refused.id, "c7");
}

}  // namespace
}  // namespace velbrooktest
