#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

struct FeedCall {
    Signal signal;
    int status = 1;
    size_t contents = 0;
    static void done(int status, const W::WContentProvider&, const W::WContainer<W::WContent>& contents,
                     uint64_t, void* self) {
        auto& call = *static_cast<FeedCall*>(self);
        call.status = status;
        call.contents = contents.getData().size();
        call.signal.notify();
    }
};

class WVBOAIFeedsTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
        group.setUID("g1");
    }
    int feeds(const std::string& before, const std::string& after, unsigned count, int base, int item,
              int include, int order, FeedCall& call) {
        return plugin->retrieveGroupFeeds(
            group, before, after, count, static_cast<W::VB_SEARCH_BASE>(base),
            static_cast<W::VB_OPTION_ITEM>(item), static_cast<W::VB_OPTION_INCLUDE>(include),
            static_cast<W::VB_OPTION_ORDER>(order), &FeedCall::done, &call, status);
    }

    W::WGroup group;
    W::WRequestStatus status;
};

TEST_F(WVBOAIFeedsTest, TheQueryNamesThePageAndTheOptionsInOrder) {
    struct Case {
        const char* master;
        const char* before;
        const char* after;
        unsigned count;
        int base, item, include, order;
        const char* query;
    };
    const Case cases[] = {
        {"", "c 9", "", 0, 0, 0, 0, 0,
         R"([["search_before","c 9"],["search_count","30"],["search_base","created_time"],)"
         R"(["option_item","all"],["option_order","ascending"]])"},
        {"m1", "", "c2", 5, 1, 1, 5, 1,
         R"([["search_after","c2"],["search_count","5"],["search_base","upload_time"],["option_user","m1"],)"
         R"(["option_item","photo"],["option_include","creator,usage,comment"],["option_order","descending"]])"},
        {"", "x", "", 1, 2, 9, 1, 7,
         R"([["search_before","x"],["search_count","1"],["search_base","content_id"],["option_item","all"],)"
         R"(["option_include","usage"],["option_order","ascending"]])"},
        {"", "x", "", 1, 0, 0, 3, 0,
         R"([["search_before","x"],["search_count","1"],["search_base","created_time"],["option_item","all"],)"
         R"(["option_include","creator"],["option_order","ascending"]])"},
    };
    for (const Case& c : cases) {
        W::WPerson master;
        master.setUID(c.master);
        group.setMaster(master);
        FeedCall call;
        ASSERT_EQ(feeds(c.before, c.after, c.count, c.base, c.item, c.include, c.order, call), 0);
        EXPECT_EQ(status.getRequestID(), 10u);
        ASSERT_TRUE(call.signal.waitFor(1));
        const Json::Value entry = last();
        EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/g1/feeds");
        EXPECT_EQ(jsonText(entry["query"]), c.query);
        EXPECT_TRUE(entry["signed"].asBool());
    }
    EXPECT_NE(last()["rawQuery"].asString().find("search_before=x&"), std::string::npos);
}

TEST_F(WVBOAIFeedsTest, RefusedOptionsSendNothing) {
    struct Case {
        const char* what;
        const char* before;
        const char* after;
        int item, include;
    };
    const Case cases[] = {
        {"both points", "a", "b", 0, 0}, {"no point", "", "", 0, 0}, {"audio", "a", "", 2, 0},
        {"video", "a", "", 3, 0},        {"members", "a", "", 0, 2}, {"new", "a", "", 0, 4},
    };
    for (const Case& c : cases) {
        FeedCall call;
        EXPECT_EQ(feeds(c.before, c.after, 0, 0, c.item, c.include, 0, call), -1) << c.what;
        EXPECT_EQ(status.getRequestID(), 10u);
        EXPECT_EQ(status.getReqRefernce(), 0u);
    }
    group.setUID("");
    FeedCall call;
    EXPECT_EQ(feeds("a", "", 0, 0, 0, 0, 0, call), -1);
    EXPECT_EQ(s_peer->log(), R"({"log": []})");
}

TEST_F(WVBOAIFeedsTest, MoreContentsThanTheCountGive100) {
    const std::tuple<int, unsigned, int> cases[] = {{1, 0, 100}, {20, 20, 0}, {21, 20, 100}};
    for (const auto& c : cases) {
        s_peer->answer("count", std::to_string(std::get<0>(c)));
        FeedCall call;
        ASSERT_EQ(feeds("a", "", std::get<1>(c), 0, 0, 0, 0, call), 0);
        ASSERT_TRUE(call.signal.waitFor(1));
        EXPECT_EQ(call.status, std::get<2>(c));
        EXPECT_EQ(call.contents, size_t(std::get<0>(c)));
    }
}

TEST_F(WVBOAIFeedsTest, ACancelAfterTheAnswerGives600AndNoContents) {
    const uint64_t reference = liveRequest(*plugin, 10, true, true);
    W::GroupFeedsRetrievalCMD command(plugin->getContentProvider());
    FeedCall call;
    command.callback = &FeedCall::done;
    command.userData = &call;
    command.plugin = plugin.get();
    W::HttpResponse answer;
    answer.setHttpResponseCode(200);
    answer.setPayload("<rsp><data><content contentId=\"c\"/></data></rsp>");
    plugin->cbGroupFeedsRetrievalDone(0, answer, &command, reference);
    EXPECT_EQ(call.status, 600);
    EXPECT_EQ(call.contents, 0u);
}

}  // namespace
}  // namespace velbrooktest
