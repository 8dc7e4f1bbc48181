#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

// What a group completion handed over.
struct GroupCall {
    Signal signal;
    int status = 1;
    std::vector<std::string> ids;
    std::string name;
    static void list(int status, const W::WContentProvider&, const W::WContainer<W::WGroup>& groups,
                     const W::WPerson&, uint64_t, void* self) {
        auto& call = *static_cast<GroupCall*>(self);
        call.status = status;
        for (const W::WGroup& group : groups.getData()) call.ids.push_back(group.getUID());
        call.signal.notify();
    }
    static void one(int status, const W::WContentProvider&, const W::WGroup& group, uint64_t, void* self) {
        auto& call = *static_cast<GroupCall*>(self);
        call.status = status;
        call.ids.push_back(group.getUID());
        call.name = group.getName();
        call.signal.notify();
    }
};

class WVBOAIGroupsTest : public SharingSuite {
protected:
    void SetUp() override {
        SharingSuite::SetUp();
        ASSERT_TRUE(logIn(*plugin, *s_peer));
    }
    int list(const W::WPerson& person, unsigned index, unsigned count, int sort, int include,
             GroupCall& call) {
        const int result = plugin->retrieveGroupList(
            person, &GroupCall::list, index, count, static_cast<W::VB_OPTION_SORT>(sort),
            static_cast<W::VB_OPTION_INCLUDE>(include), &call, status);
        if (result == 0) {
            EXPECT_TRUE(call.signal.waitFor(1));
        }
        return result;
    }

    W::WRequestStatus status;
};

TEST_F(WVBOAIGroupsTest, TheListQueryNamesItsOptionsInOrder) {
    struct Case {
        const char* person;
        unsigned index, count;
        int sort, include;
        const char* path;
        const char* query;
    };
    const Case cases[] = {
        {"", 0, 0, 9, 0, "/openapi/service/velbrook/me/group.list",
         R"([["search_index","0"],["search_count","10"],["option_sort","alphabetical"]])"},
        {"p1", 20, 5, 1, 5, "/openapi/service/velbrook/p1/group.list",
         R"([["search_index","20"],["search_count","5"],["option_sort","created_time"],)"
         R"(["option_include","creator,member,usage,new"]])"},
        {"", 0, 3, 2, 4, "/openapi/service/velbrook/me/group.list",
         R"([["search_index","0"],["search_count","3"],["option_sort","recent_used"],["option_include","new"]])"},
    };
    for (const Case& c : cases) {
        W::WPerson person;
        person.setUID(c.person);
        GroupCall call;
        ASSERT_EQ(list(person, c.index, c.count, c.sort, c.include, call), 0);
        EXPECT_EQ(status.getRequestID(), 7u);
        const Json::Value entry = last();
        EXPECT_EQ(entry["path"].asString(), c.path);
        EXPECT_EQ(jsonText(entry["query"]), c.query);
        EXPECT_TRUE(entry["signed"].asBool()) << entry["why"].asString();
        // The joined words travel percent-encoded.
        if (c.include == 5) {
            EXPECT_NE(entry["rawQuery"].asString().find("creator%2Cmember%2Cusage%2Cnew"), std::string::npos);
        }
    }
}

TEST_F(WVBOAIGroupsTest, MoreGroupsThanThePageGive100) {
    struct Case {
        int served;
        unsigned index, count;
        int status;
    };
    const Case cases[] = {{12, 0, 10, 100}, {10, 0, 10, 0}, {1, 0, 0, 100}, {0, 0, 0, 0}, {12, 2, 10, 0}};
    for (const Case& c : cases) {
        s_peer->answer("count", std::to_string(c.served));
        GroupCall call;
        ASSERT_EQ(list(W::WPerson(), c.index, c.count, 0, 0, call), 0);
        EXPECT_EQ(call.status, c.status) << c.served << " " << c.count;
        EXPECT_EQ(call.ids.size(), size_t(c.served));
    }
}

TEST_F(WVBOAIGroupsTest, BadListAnswers) {
    const std::pair<const char*, int> cases[] = {{"\"fail\"", -16},
                                                 {"\"malformed\"", -500},
                                                 {"\"wrongroot\"", -16},
                                                 {R"({"status": 500, "body": "x"})", -209},
                                                 {R"({"status": 404})", -211}};
    for (const auto& c : cases) {
        s_peer->answer("group.list", c.first);
        GroupCall call;
        ASSERT_EQ(list(W::WPerson(), 0, 10, 0, 0, call), 0);
        EXPECT_EQ(call.status, c.second) << c.first;
        EXPECT_TRUE(call.ids.empty()) << c.first;
    }
}

// A service that keeps sending a few bytes a second passes the stall rule;
// the request's own deadline ends it with the time-out.
TEST_F(WVBOAIGroupsTest, AListThatDripsEndsAtTheRequestDeadline) {
    ASSERT_TRUE(s_peer->configure("", "\"request_seconds\": 2, "));
    s_peer->answer("count", "20");
    s_peer->answer("group.list", R"({"drip": 5})");
    GroupCall call;
    ASSERT_EQ(list(W::WPerson(), 0, 10, 0, 0, call), 0);
    EXPECT_EQ(call.status, -13);
    EXPECT_TRUE(call.ids.empty());
    EXPECT_EQ(last()["operation"].asString(), "group.list");
    ASSERT_TRUE(s_peer->configure(""));
}

TEST_F(WVBOAIGroupsTest, CreationSendsTheNameEncodedAndHandsBackTheGroupRead) {
    W::WGroup group;
    group.setUID("passed-in");
    group.setName("Trip & Co=1");
    W::WPerson owner;
    owner.setUID("p1");
    GroupCall created;
    ASSERT_EQ(plugin->createGroup(group, owner, &GroupCall::one, &created, status), 0);
    ASSERT_TRUE(created.signal.waitFor(1));
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.name, "Trip & Co=1");
    EXPECT_NE(created.ids[0], "passed-in");
    Json::Value entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/p1/group.create");
    EXPECT_EQ(jsonText(entry["form"]), R"([["group_name","Trip & Co=1"]])");
    EXPECT_EQ(entry["rawBody"].asString(), "group_name=Trip%20%26%20Co%3D1");

    group.setDescription("a&b");
    GroupCall described;
    ASSERT_EQ(plugin->createGroup(group, W::WPerson(), &GroupCall::one, &described, status), 0);
    ASSERT_TRUE(described.signal.waitFor(1));
    entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/me/group.create");
    EXPECT_EQ(jsonText(entry["form"]), R"([["group_name","Trip & Co=1"],["group_desc","a&b"]])");

    // A stat fail hands back the group given; an answer naming only an
    // identifier hands back a group with only that.
    s_peer->answer("group.create", "\"fail\"");
    GroupCall refused;
    ASSERT_EQ(plugin->createGroup(group, W::WPerson(), &GroupCall::one, &refused, status), 0);
    ASSERT_TRUE(refused.signal.waitFor(1));
    EXPECT_EQ(refused.status, -16);
    EXPECT_EQ(refused.ids[0], "passed-in");
    s_peer->answer(
        "group.create",
        R"({"body": "<rsp><result><stat>ok</stat></result><data><groupId>g77</groupId></data></rsp>"})");
    GroupCall bare;
    ASSERT_EQ(plugin->createGroup(group, W::WPerson(), &GroupCall::one, &bare, status), 0);
    ASSERT_TRUE(bare.signal.waitFor(1));
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(bare.ids[0], "g77");
    EXPECT_EQ(bare.name, "");
}

TEST_F(WVBOAIGroupsTest, DeletionIsSignedAndCarriesTheToken) {
    W::WGroup group;
    group.setUID("g 1");
    GroupCall deleted;
    ASSERT_EQ(plugin->deleteGroup(group, &GroupCall::one, &deleted, status), 0);
    EXPECT_EQ(status.getRequestID(), 9u);
    ASSERT_TRUE(deleted.signal.waitFor(1));
    EXPECT_EQ(deleted.status, 0);
    EXPECT_EQ(deleted.ids[0], "g 1");
    const Json::Value entry = last();
    EXPECT_EQ(entry["path"].asString(), "/openapi/service/velbrook/me/group.delete");
    EXPECT_EQ(jsonText(entry["headers"]),
              R"(["Host","Accept","Authorization","DATE","appToken","Content-Length","Content-Type"])");
    EXPECT_EQ(jsonText(entry["form"]), R"([["group_id","g 1"]])");
    EXPECT_TRUE(entry["signed"].asBool()) << entry["why"].asString();
}

TEST_F(WVBOAIGroupsTest, RefusalsSendNothing) {
    W::WGroup unnamed;
    EXPECT_EQ(plugin->createGroup(unnamed, W::WPerson(), &GroupCall::one, nullptr, status), -1);
    EXPECT_EQ(status.getRequestID(), 8u);
    EXPECT_EQ(status.getReqRefernce(), 0u);
    EXPECT_EQ(status.getWStatus(), -1);
    EXPECT_EQ(plugin->deleteGroup(unnamed, &GroupCall::one, nullptr, status), -1);
    EXPECT_EQ(status.getRequestID(), 9u);
    W::WVBOAI loggedOut;
    EXPECT_EQ(loggedOut.retrieveGroupList(W::WPerson(), &GroupCall::list, 0, 0, W::VB_SORT_ALPHABETICAL,
                                          W::VB_INCLUDE_NONE, nullptr, status),
              -202);
    EXPECT_EQ(status.getRequestID(), 7u);
    EXPECT_EQ(s_peer->log(), R"({"log": []})");
}

TEST_F(WVBOAIGroupsTest, ACancelAfterTheListsAnswerGives600AndNoGroups) {
    const uint64_t reference = liveRequest(*plugin, 7, true, true);
    ASSERT_TRUE(plugin->getService()->getCancelStatus(reference));
    W::GroupListRetrievalCMD command(plugin->getContentProvider());
    GroupCall call;
    command.callback = &GroupCall::list;
    command.userData = &call;
    command.plugin = plugin.get();
    W::HttpResponse answer;
    answer.setHttpResponseCode(200);
    answer.setPayload("<rsp><data><group><groupId>g1</groupId></group></data></rsp>");
    plugin->cbGroupListRetrievalDone(0, answer, &command, reference);
    EXPECT_EQ(call.status, 600);
    EXPECT_TRUE(call.ids.empty());
}

}  // namespace
}  // namespace velbrooktest
