#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

std::vector<std::string> ids(const W::WContainer<W::WContent>& contents) {
    std::vector<std::string> out;
    for (const W::WContent& content : contents.getData()) out.push_back(content.getUID());
    return out;
}

TEST(WVBOAIContentAnswersTest, ContentAnswersInDocumentOrder) {
    struct Case {
        const char* what;
        std::string xml;
        int status;
        std::vector<std::string> ids;
        unsigned count;
    };
    const Case cases[] = {
        {"two contents",
         "<rsp><result><stat>ok</stat></result><data><content><contentId>c1</contentId></content>"
         "<content><contentId>c2</contentId></content></data></rsp>",
         0,
         {"c1", "c2"},
         2},
        {"a content without identifier is skipped",
         "<rsp><data><content><contentDesc>x</contentDesc></content><content contentId=\"c2\"/></data></rsp>",
         0,
         {"c2"},
         1},
        {"the data element describes one content itself",
         "<rsp><data><contentId>c9</contentId><content><contentId>c1</contentId></content></data></rsp>",
         0,
         {"c9"},
         1},
        {"fail after data keeps what was read",
         "<rsp><data><content contentId=\"c1\"/></data><result><stat>fail</stat></result></rsp>",
         -16,
         {"c1"},
         1},
        {"fail before data reads nothing",
         "<rsp><result><stat>fail</stat></result><data><content contentId=\"c1\"/></data></rsp>",
         -16,
         {},
         0},
        {"another root", "<contents/>", -16, {}, 0},
        {"not XML", "<rsp><data><content>", -500, {}, 0},
    };
    W::WVBOAI plugin;
    for (const Case& c : cases) {
        W::WContainer<W::WContent> contents;
        unsigned count = 0;
        EXPECT_EQ(plugin.parseString(c.xml, contents, count, 0), c.status) << c.what;
        EXPECT_EQ(ids(contents), c.ids) << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

TEST(WVBOAIContentAnswersTest, AContentsFields) {
    W::WVBOAI plugin;
    const XmlFixture fixture(
        "<content><contentId>c1</contentId><contentType></contentType><type>photo</type>"
        "<contentDesc>beach</contentDesc><commentCount>12x</commentCount>"
        "<contentRegisterTime>2026-01-02 03:04:05</contentRegisterTime><uploadUrl>https://h/up/c1</uploadUrl>"
        "<contentDetail><contentFileName>c1.jpg</contentFileName><size>5000</size><format>jpeg</format>"
        "<width>640</width><height>480</height><createTime>2026-01-01 00:00:00</createTime>"
        "<thumbnail><contentThumbnail_116X87>https://h/s.jpg</contentThumbnail_116X87>"
        "<contentThumbnail_1920X1080>https://h/l.jpg</contentThumbnail_1920X1080><other>x</other></thumbnail>"
        "</contentDetail><contentCreator><userId>u1</userId></contentCreator>"
        "<comment><commentId>m1</commentId></comment><comment><commentMsg>no id</commentMsg></comment>"
        "<comment commentId=\"m3\"/></content>");
    W::WContent content;
    content.setUID("c1");
    ASSERT_EQ(plugin.parseContent(fixture.root(), content, 0), 0);
    EXPECT_EQ(content.getType(), "photo");
    EXPECT_EQ(content.getDescription(), "beach");
    EXPECT_EQ(content.getCommentCount(), 12u);
    EXPECT_EQ(content.getRegisterTime().toString(), "2026-01-02T03:04:05Z");
    EXPECT_EQ(content.getResourceURL(), "https://h/up/c1");
    EXPECT_EQ(content.getFileName(), "c1.jpg");
    EXPECT_EQ(content.getSize(), "5000");
    EXPECT_EQ(content.getFormat(), "jpeg");
    EXPECT_EQ(content.getResolution().width(), 640);
    EXPECT_EQ(content.getResolution().height(), 480);
    EXPECT_EQ(content.getCreateTime().toString(), "2026-01-01T00:00:00Z");
    EXPECT_EQ(content.getUser().getUID(), "u1");
    ASSERT_EQ(content.getThumbnails().size(), 2u);
    EXPECT_EQ(content.getThumbnails().front().getUID(), "contentThumbnail_116X87");
    EXPECT_EQ(content.getThumbnails().front().getResourceURL(), "https://h/s.jpg");
    EXPECT_EQ(content.getThumbnails().back().getUID(), "contentThumbnail_1920X1080");
    ASSERT_EQ(content.getComments().size(), 2u);
    EXPECT_EQ(content.getComments().back().getUID(), "m3");
    EXPECT_EQ(content.getContentProvider().getID(), 12);

    const XmlFixture bare("<content/>");
    W::WContent noCount;
    noCount.setUID("c2");
    ASSERT_EQ(plugin.parseContent(bare.root(), noCount, 0), 0);
    EXPECT_EQ(noCount.getCommentCount(), 0u);
}

TEST(WVBOAIContentAnswersTest, ThumbnailsOfOneNameShareTheFirstAddressAndAlwaysCarryTheDownloader) {
    W::WVBOAI plugin;
    const XmlFixture fixture(
        "<thumbnail><contentThumbnail_540X405>https://h/a.jpg</contentThumbnail_540X405>"
        "<contentThumbnail_540X405>https://h/b.jpg</contentThumbnail_540X405>"
        "<contentThumbnail_116X87/></thumbnail>");
    const std::list<W::WMediaResource> thumbnails = plugin.getThumbnails(fixture.root(), 0);
    ASSERT_EQ(thumbnails.size(), 3u);
    EXPECT_EQ(thumbnails.front().getResourceURL(), "https://h/a.jpg");
    EXPECT_EQ(std::next(thumbnails.begin())->getResourceURL(), "https://h/a.jpg");
    EXPECT_EQ(thumbnails.back().getResourceURL(), "");
    for (const W::WMediaResource& thumbnail : thumbnails)
        EXPECT_EQ(thumbnail.getDownloader(), &W::fnContentDownloader);
    EXPECT_TRUE(plugin.getThumbnails(nullptr, 0).empty());
}

TEST(WVBOAIContentAnswersTest, ACancelWhileCommentsAreReadEmptiesTheContainer) {
    W::WVBOAI plugin;
    const uint64_t reference = liveRequest(plugin, 10, false, true);
    W::WContainer<W::WContent> contents;
    unsigned count = 4;
    EXPECT_EQ(plugin.parseString(
                  "<rsp><data><content contentId=\"c1\"><comment commentId=\"m\"/></content></data></rsp>",
                  contents, count, reference),
              600);
    EXPECT_TRUE(contents.getData().empty());
    EXPECT_EQ(count, 0u);
}

TEST(WVBOAIContentAnswersTest, ManyThumbnailsAreReadInLinearTime) {
    std::string xml = "<thumbnail>";
    for (int i = 0; i < 100000; ++i) xml += "<x/>";
    for (int i = 0; i < 100000; ++i) xml += "<contentThumbnail_116X87>u</contentThumbnail_116X87>";
    xml += "</thumbnail>";
    W::WVBOAI plugin;
    const W::VBXml::Answer answer(xml);
    EXPECT_EQ(plugin.getThumbnails(answer.root(), 0).size(), 100000u);
}

}  // namespace
}  // namespace velbrooktest
