#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

struct CommentCall {
    Signal signal;
    int status = 1;
    std::vector<std::string> ids;
    std::string text, commentId;
    static void list(int status, const W::WContentProvider&, const W::WContainer<W::WComment>& comments,
                     uint64_t, void* self) {
        auto& call = *static_cast<CommentCall*>(self);
        call.status = status;
        for (const W::WComment& comment : comments.getData()) call.ids.push_back(comment.getUID());
        call.signal.notify();
    }
    static void withId(int status, const W::WContentProvider&, const W::WComment& comment,
                       const std::string& id, uint64_t, void* self) {
        auto& call = *static_cast<CommentCall*>(self);
        call.status = status;
        call.ids.push_back(comment.getUID());
        call.text = comment.getComment();
        call.commentId = id;
        call.signal.notify();
    }
    static void one(int status, const W::WContentProvider&, const W::WComment& comment, uint64_t,
                    void* self) {
        auto& call = *static_cast<CommentCall*>(self);
        call.status = status;
        call.ids.push_back(comment.getUID());
        call.signal.notify();
    }
};

class WVBOAICommentsTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
        content.setUID("c1");
    }

    W::WContent content;
    W::WRequestStatus status;
};

TEST_F(WVBOAICommentsTest, TheListPagesByIndexAndCount) {
    struct Case {
        unsigned index, count;
        int served;
        const char* query;
        const char* raw;
        int result;
    };
    const Case cases[] = {
        {0, 0, 1, R"([["search_index","0"]])", "search_index=0&", 100},
        {20, 10, 2, R"([["search_index","20"],["search_count","10"]])", "search_index=20&search_count=10", 0},
        {0, 10, 12, R"([["search_index","0"],["search_count","10"]])", "search_index=0&search_count=10", 100},
        {0, 10, 10, R"([["search_index","0"],["search_count","10"]])", "search_index=0&search_count=10", 0},
    };
    for (const Case& c : cases) {
        s_peer->answer("count", std::to_string(c.served));
        CommentCall call;
        ASSERT_EQ(plugin->retrieveComments(content, c.index, c.count, &CommentCall::list, &call, status), 0);
        EXPECT_EQ(status.getRequestID(), 17u);
        ASSERT_TRUE(call.signal.waitFor(1));
        EXPECT_EQ(call.status, c.result) << c.raw;
        EXPECT_EQ(call.ids.size(), size_t(c.served));
        const Json::Value entry = last();
        EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/c1/comment.list");
        EXPECT_EQ(jsonText(entry["query"]), c.query);
        EXPECT_EQ(entry["rawQuery"].asString(), c.raw);
        EXPECT_TRUE(entry["signed"].asBool());
    }
}

TEST_F(WVBOAICommentsTest, CreationSendsTheTextEncodedAndHandsBackTheCommentGiven) {
    W::WComment comment;
    comment.setComment("nice & sunny = 1");
    CommentCall created;
    ASSERT_EQ(plugin->createComment(content, comment, &CommentCall::withId, &created, status), 0);
    ASSERT_TRUE(created.signal.waitFor(1));
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.text, "nice & sunny = 1");
    EXPECT_EQ(created.ids[0], "");
    EXPECT_EQ(created.commentId, "");
    const Json::Value entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/c1/comment.add");
    EXPECT_EQ(jsonText(entry["form"]), R"([["description","nice & sunny = 1"]])");
    s_peer->answer("comment.add", "\"fail\"");
    CommentCall refused;
    ASSERT_EQ(plugin->createComment(content, comment, &CommentCall::withId, &refused, status), 0);
    ASSERT_TRUE(refused.signal.waitFor(1));
    EXPECT_EQ(refused.status, -16);
}

TEST_F(WVBOAICommentsTest, ViewAndDelete) {
    W::WComment asked;
    asked.setUID("c1-m5");
    CommentCall viewed, deleted;
    ASSERT_EQ(plugin->viewComment(asked, &CommentCall::withId, &viewed, status), 0);
    EXPECT_EQ(status.getRequestID(), 21u);
    ASSERT_TRUE(viewed.signal.waitFor(1));
    EXPECT_EQ(viewed.status, 0);
    EXPECT_EQ(viewed.ids[0], "c1-m5");
    EXPECT_EQ(viewed.text, "viewed");
    EXPECT_EQ(viewed.commentId, "c1-m5");
    EXPECT_EQ(last()["method"].asString(), "GET");

    ASSERT_EQ(plugin->deleteComment(asked, &CommentCall::one, &deleted, status), 0);
    EXPECT_EQ(status.getRequestID(), 19u);
    ASSERT_TRUE(deleted.signal.waitFor(1));
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.ids[0], "c1-m5");
    const Json::Value entry = last();
    EXPECT_EQ(entry["method"].asString(), "POST");
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/c1-m5/delete");
    EXPECT_TRUE(entry["signed"].asBool());
}

TEST_F(WVBOAICommentsTest, RefusalsSendNothing) {
    W::WComment empty, text;
    text.setComment("t");
    EXPECT_EQ(plugin->createComment(content, empty, &CommentCall::withId, nullptr, status), -1);
    EXPECT_EQ(status.getRequestID(), 18u);
    EXPECT_EQ(status.getReqRefernce(), 0u);
    EXPECT_EQ(plugin->createComment(W::WContent(), text, &CommentCall::withId, nullptr, status), -1);
    EXPECT_EQ(plugin->retrieveComments(W::WContent(), 0, 0, &CommentCall::list, nullptr, status), -1);
    EXPECT_EQ(plugin->deleteComment(empty, &CommentCall::one, nullptr, status), -1);
    EXPECT_EQ(plugin->viewComment(empty, &CommentCall::withId, nullptr, status), -1);
    EXPECT_EQ(s_peer->log(), R"({"log": []})");
}

TEST_F(WVBOAICommentsTest, ACancelAfterTheListsAnswerGives600) {
    const uint64_t reference = liveRequest(*plugin, 17, true, true);
    W::CommentsRetrievalCMD command(plugin->getContentProvider());
    CommentCall call;
    command.callback = &CommentCall::list;
    command.userData = &call;
    command.plugin = plugin.get();
    W::HttpResponse answer;
    answer.setHttpResponseCode(200);
    answer.setPayload("<rsp><data><comment commentId=\"m\"/></data></rsp>");
    plugin->cbCommentsRetrievalDone(0, answer, &command, reference);
    EXPECT_EQ(call.status, 600);
    EXPECT_TRUE(call.ids.empty());
}

}  // namespace
}  // namespace velbrooktest
