#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

const char kOk[] = "<result><stat>ok</stat></result>";

TEST(WVBOAIGroupAnswersTest, GroupAnswersInDocumentOrder) {
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::vector<std::string> ids;
        unsigned count;
    };
    const std::string master = "<groupMaster><userId>m</userId></groupMaster>";
    const Case cases[] = {
        {"two groups",
         std::string("<rsp>") + kOk +
             "<data><group><groupId>g1</groupId></group><group groupId=\"g2\"/></data></rsp>",
         0,
         {"g1", "g2"},
         2},
        {"an identifier alone is kept but not counted",
         std::string("<rsp>") + kOk + "<data><groupId>g9</groupId></data></rsp>",
         0,
         {"g9"},
         0},
        {"a user's groups without id are skipped",
         std::string("<rsp><data><user><group id=\"a\"><groupId>g1</groupId>") + master +
             "</group><group><groupId>g2</groupId></group><group id=\"b\"><groupId>g3</groupId></group>"
             "</user></data></rsp>",
         0,
         {"g1", "g3"},
         2},
        {"fail after data keeps what was read",
         "<rsp><data><group><groupId>g1</groupId></group></data><result><stat>fail</stat></result></rsp>",
         -16,
         {"g1"},
         1},
        {"fail before data reads nothing",
         "<rsp><result><stat>fail</stat><code>2003</code></result><data><group><groupId>g1</groupId></group>"
         "</data></rsp>",
         -16,
         {},
         0},
        {"another root", "<groups><data/></groups>", -16, {}, 0},
        {"no children", "<rsp/>", -16, {}, 0},
        {"not XML", "<rsp><data><group>", -500, {}, 0},
    };
    W::WVBOAI plugin;
    for (const Case& c : cases) {
        W::WContainer<W::WGroup> groups;
        unsigned count = 0;
        EXPECT_EQ(plugin.parseString(c.xml, groups, count, 0), c.status) << c.what;
        std::vector<std::string> ids;
        for (const W::WGroup& group : groups.getData()) ids.push_back(group.getUID());
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

// A count is read from its leading digits (none: 0); one that does not fit
// the count's 32 bits, or is below 0, is an error of the answer, not its
// largest value.
TEST(WVBOAIGroupAnswersTest, CountsThatDoNotFitAreAnswerErrors) {
    struct Case {
        const char* text;
        int status;
        unsigned count;
    };
    const Case cases[] = {
        {"12abc", 0, 12},
        {"", 0, 0},
        {"none", 0, 0},
        {" 7", 0, 7},
        {"4294967295", 0, 4294967295u},
        {"4294967296", -16, 0},
        {"99999999999999999999", -16, 0},
        {"-1", -16, 0},
    };
    W::WVBOAI plugin;
    for (const Case& c : cases) {
        W::WContainer<W::WGroup> groups;
        unsigned count = 0;
        EXPECT_EQ(
            plugin.parseString(std::string("<rsp>") + kOk + "<data><group><groupId>g1</groupId><photoCount>" +
                                   c.text + "</photoCount></group></data></rsp>",
                               groups, count, 0),
            c.status)
            << c.text;
        if (c.status == 0) {
            ASSERT_EQ(groups.getData().size(), 1u) << c.text;
            EXPECT_EQ(groups.getData().front().getPhotoCount(), c.count) << c.text;
        } else {
            EXPECT_TRUE(groups.getData().empty()) << c.text;
        }
        W::WContainer<W::WContent> contents;
        EXPECT_EQ(plugin.parseString(std::string("<rsp>") + kOk +
                                         "<data><content><contentId>c1</contentId>"
                                         "<commentCount>" +
                                         c.text + "</commentCount></content></data></rsp>",
                                     contents, count, 0),
                  c.status)
            << c.text;
        if (c.status == 0) {
            ASSERT_EQ(contents.getData().size(), 1u) << c.text;
            EXPECT_EQ(contents.getData().front().getCommentCount(), c.count) << c.text;
        }
    }
}

TEST(WVBOAIGroupAnswersTest, AGroupsFields) {
    W::WVBOAI plugin;
    W::WContainer<W::WGroup> groups;
    unsigned count = 0;
    ASSERT_EQ(plugin.parseString(
                  "<rsp><data><user><group id=\"a\"><groupId>g1</groupId><groupName>One</groupName>"
                  "<groupDesc>first</groupDesc><photoCount>12abc</photoCount><videoCount>3</videoCount>"
                  "<groupImage><groupImageUrl>https://h/g1.jpg</groupImageUrl></groupImage>"
                  "<groupMaster><userId>m1</userId><userName>Max</userName></groupMaster></group>"
                  "<group id=\"b\"><groupId>g2</groupId></group></user><groupId>g3</groupId></data></rsp>",
                  groups, count, 0),
              0);
    ASSERT_EQ(groups.getData().size(), 3u);
    const W::WGroup& first = groups.getData().front();
    EXPECT_EQ(first.getContentProvider().getID(), 12);
    EXPECT_EQ(first.getName(), "One");
    EXPECT_EQ(first.getDescription(), "first");
    EXPECT_EQ(first.getPhotoCount(), 12u);
    EXPECT_EQ(first.getVideoCount(), 3u);
    EXPECT_EQ(first.getTotalCount(), 0u);
    EXPECT_EQ(first.getImageUrl(), "https://h/g1.jpg");
    EXPECT_EQ(first.getMaster().getName(), "Max");
    const W::WGroup& second = *std::next(groups.getData().begin());
    EXPECT_EQ(second.getMaster().getUID(), "");
    const W::WGroup& byId = groups.getData().back();
    EXPECT_EQ(byId.getUID(), "g3");
    EXPECT_EQ(byId.getContentProvider().getID(), 0);
    EXPECT_EQ(byId.getName(), "");
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(groups.getCount(), 2);
}

TEST(WVBOAIGroupAnswersTest, ACancelledRequestEmptiesTheContainer) {
    W::WVBOAI plugin;
    const uint64_t reference = liveRequest(plugin, 7, false, true);
    W::WContainer<W::WGroup> groups;
    unsigned count = 5;
    EXPECT_EQ(plugin.parseString("<rsp><data><group><groupId>g1</groupId></group></data></rsp>", groups,
                                 count, reference),
              600);
    EXPECT_TRUE(groups.getData().empty());
    EXPECT_EQ(count, 0u);
}

TEST(WVBOAIGroupAnswersTest, ManyIdentifierOnlyChildrenAreReadInOneWalk) {
    // Each identifier-only child stands for the data element's identifier:
    // read once, the answer takes steps in proportion to its size, well
    // within an answer's reading budget (looked up again behind the 20,000
    // other children for each of the 20,000, the walk would take 400
    // million steps, and the answer would be refused).
    std::string xml = "<rsp><data>";
    for (int i = 0; i < 20000; ++i) xml += "<x/>";
    for (int i = 0; i < 20000; ++i) xml += "<groupId>g7</groupId>";
    xml += "</data></rsp>";
    W::WVBOAI plugin;
    W::WContainer<W::WGroup> groups;
    unsigned count = 0;
    ASSERT_EQ(plugin.parseString(xml, groups, count, 0), 0);
    EXPECT_EQ(groups.getData().size(), 20000u);
    EXPECT_EQ(groups.getData().back().getUID(), "g7");
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velbrooktest
