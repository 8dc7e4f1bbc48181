#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

std::vector<std::string> ids(const W::WContainer<W::WComment>& comments) {
    std::vector<std::string> out;
    for (const W::WComment& comment : comments.getData()) out.push_back(comment.getUID());
    return out;
}

TEST(WVBOAICommentAnswersTest, CommentAnswersInDocumentOrder) {
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::vector<std::string> ids;
        unsigned count;
    };
    const Case cases[] = {
        {"comments without identifier are skipped",
         "<rsp><result><stat>ok</stat></result><data><comment><commentId>m1</commentId></comment>"
         "<comment><commentMsg>none</commentMsg></comment><comment commentId=\"m3\"/></data></rsp>",
         0,
         {"m1", "m3"},
         2},
        {"the data element describes one comment itself",
         "<rsp><data><commentId>m9</commentId><commentMsg>self</commentMsg><comment><commentId>x</commentId>"
         "</comment></data></rsp>",
         0,
         {"m9"},
         1},
        {"a fail stat whatever its code",
         "<rsp><result><stat>fail</stat><code>1000</code><desc>x</desc></result><data><comment "
         "commentId=\"a\"/>"
         "</data></rsp>",
         -16,
         {},
         0},
        {"another root", "<comments/>", -16, {}, 0},
        {"not XML", "<rsp><data><comment>", -500, {}, 0},
    };
    W::WVBOAI plugin;
    for (const Case& c : cases) {
        W::WContainer<W::WComment> comments;
        unsigned count = 0;
        EXPECT_EQ(plugin.parseString(c.xml, comments, count, 0), c.status) << c.what;
        EXPECT_EQ(ids(comments), c.ids) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

TEST(WVBOAICommentAnswersTest, ACommentsFieldsAndItsLastCreator) {
    W::WVBOAI plugin;
    const XmlFixture fixture(
        "<comment><commentId>keep</commentId><commentMsg>hello</commentMsg><commentMsgSize>5</commentMsgSize>"
        "<commentRegisterTime>2026-01-02 03:04:05</commentRegisterTime><commentCreator><userId>u1</userId>"
        "</commentCreator><commentCreator><userId>u2</userId></commentCreator></comment>");
    W::WComment comment;
    comment.setUID("given");
    EXPECT_EQ(plugin.parseComment(fixture.root(), comment, 0), 0);
    EXPECT_EQ(comment.getUID(), "given");
    EXPECT_EQ(comment.getComment(), "hello");
    EXPECT_EQ(comment.getSize(), "5");
    EXPECT_EQ(comment.getRegisterDate().toString(), "2026-01-02T03:04:05Z");
    EXPECT_EQ(comment.getUser().getUID(), "u2");
    EXPECT_EQ(comment.getContentProvider().getID(), 12);
}

TEST(WVBOAICommentAnswersTest, ACancelledRequestEmptiesTheContainer) {
    W::WVBOAI plugin;
    const uint64_t reference = liveRequest(plugin, 17, false, true);
    W::WContainer<W::WComment> comments;
    unsigned count = 3;
    EXPECT_EQ(
        plugin.parseString("<rsp><data><comment commentId=\"a\"/></data></rsp>", comments, count, reference),
        600);
    EXPECT_TRUE(comments.getData().empty());
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace velbrooktest
