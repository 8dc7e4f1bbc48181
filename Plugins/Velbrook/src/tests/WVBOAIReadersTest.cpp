#include <gtest/gtest.h>

#include "SharingPeer.h"

namespace velbrooktest {
namespace {

// The first element of the text, inside a root of its own.
class Fixture : public XmlFixture {
public:
    explicit Fixture(const std::string& xml) : XmlFixture("<r>" + xml + "</r>") {}
};

bool hasDownloader(const W::WMediaResource& resource) {
    return resource.getDownloader() == &W::fnContentDownloader;
}

TEST(WVBOAIReadersTest, PicturesCarryTheDownloaderOnlyWithAnAddress) {
    W::WVBOAI plugin;
    const Fixture empty(R"(<thumbnail userImageThumbnail_72X72=""/>)");
    const W::WMediaResource none = plugin.userImage(empty.element());
    EXPECT_EQ(none.getContentProvider().getID(), 12);
    EXPECT_EQ(none.getResourceURL(), "");
    EXPECT_EQ(none.getUID(), "");
    EXPECT_FALSE(hasDownloader(none));

    const Fixture set(R"(<thumbnail userImageThumbnail_72X72="https://h/u.jpg"/>)");
    const W::WMediaResource image = plugin.userImage(set.element());
    EXPECT_EQ(image.getResourceURL(), "https://h/u.jpg");
    EXPECT_EQ(image.getUID(), "userImageThumbnail_72X72");
    EXPECT_TRUE(hasDownloader(image));
    EXPECT_EQ(image.getDownloaderData(), &plugin);

    const W::WMediaResource unset = plugin.getImage(empty.element(), "userImage", "person-7");
    EXPECT_EQ(unset.getUID(), "person-7");
    EXPECT_FALSE(hasDownloader(unset));
    EXPECT_EQ(plugin.userImage(nullptr).getContentProvider().getID(), 0);
}

TEST(WVBOAIReadersTest, AGroupKeepsTheLastThumbnailOnOneResource) {
    W::WVBOAI plugin;
    const Fixture image(R"(<groupImage><groupImageUrl>https://h/g.jpg</groupImageUrl>)"
                        R"(<thumbnail groupImageThumbnail_274X204="https://h/first.jpg"/>)"
                        R"(<thumbnail groupImageThumbnail_274X204=""/></groupImage>)");
    W::WGroup group;
    plugin.getGroupImage(image.element(), group, 1);
    EXPECT_EQ(group.getImageUrl(), "https://h/g.jpg");
    EXPECT_EQ(group.getImage().getResourceURL(), "");
    EXPECT_EQ(group.getImage().getUID(), "groupImageThumbnail_274X204");
    EXPECT_TRUE(hasDownloader(group.getImage()));
    W::WGroup untouched;
    untouched.setImageUrl("kept");
    plugin.getGroupImage(nullptr, untouched, 1);
    EXPECT_EQ(untouched.getImageUrl(), "kept");
}

TEST(WVBOAIReadersTest, APersonTakesTheLastPhotoInDocumentOrder) {
    W::WVBOAI plugin;
    const Fixture user(
        R"(<user userId="u1"><userId>ignored</userId><userName>Ann</userName><userNick>a</userNick>)"
        R"(<userPhoneNumber>1</userPhoneNumber><thumbnail userImageThumbnail_72X72="https://h/0"/>)"
        R"(<userImage><thumbnail userImageThumbnail_72X72="https://h/1"/>)"
        R"(<thumbnail userImageThumbnail_72X72="https://h/2"/></userImage></user>)");
    const W::WPerson person = plugin.getUser(user.element());
    EXPECT_EQ(person.getUID(), "u1");
    EXPECT_EQ(person.getName(), "Ann");
    EXPECT_EQ(person.getNickname(), "a");
    EXPECT_EQ(person.getPhoneNumber(), "1");
    EXPECT_EQ(person.getPhoto().getResourceURL(), "https://h/2");
    EXPECT_EQ(person.getContentProvider().getID(), 0);
}

TEST(WVBOAIReadersTest, UsersOfTheGivenNameInDocumentOrder) {
    W::WVBOAI plugin;
    const Fixture list(
        R"(<members><A><id>1</id><userName>one</userName><userStatus code="3">on</userStatus>)"
        R"(<contentDelFlag/><commentDelFlag>Y</commentDelFlag>)"
        R"(<userRegisterDate>2026-01-02 03:04:05</userRegisterDate><userImage>https://h/1.jpg</userImage></A>)"
        R"(<B><id>2</id></B><A id="3"><contentDelFlag>N</contentDelFlag></A></members>)");
    const std::list<W::WPerson> persons = plugin.getUsers(list.element(), "A", 0);
    ASSERT_EQ(persons.size(), 2u);
    const W::WPerson& first = persons.front();
    EXPECT_EQ(first.getUID(), "1");
    EXPECT_EQ(first.getStatus(), "on");
    EXPECT_EQ(first.getStatusCode(), "3");
    EXPECT_EQ(first.getDelFlag(), "Y");
    EXPECT_EQ(first.getRegisterDate().toString(), "2026-01-02T03:04:05Z");
    EXPECT_EQ(first.getPhoto().getUID(), "1");
    EXPECT_EQ(first.getPhoto().getResourceURL(), "https://h/1.jpg");
    EXPECT_EQ(persons.back().getUID(), "3");
    EXPECT_EQ(persons.back().getStatusCode(), "");
    EXPECT_EQ(persons.back().getDelFlag(), "N");
    EXPECT_TRUE(plugin.getUsers(nullptr, "A", 0).empty());
}

TEST(WVBOAIReadersTest, ACancelledRequestEndsTheUserWalk) {
    W::WVBOAI plugin;
    const uint64_t reference = liveRequest(plugin, 7, false, true);
    const Fixture list("<members><A><id>1</id></A></members>");
    EXPECT_TRUE(plugin.getUsers(list.element(), "A", reference).empty());
    const Fixture image(R"(<groupImage><thumbnail groupImageThumbnail_274X204="x"/></groupImage>)");
    W::WGroup group;
    plugin.getGroupImage(image.element(), group, reference);
    EXPECT_EQ(group.getImage().getResourceURL(), "");
}

TEST(WVBOAIReadersTest, Resolutions) {
    W::WVBOAI plugin;
    struct Case {
        const char* xml;
        int width, height;
    };
    const Case cases[] = {
        {"<d><width>640</width><height/></d>", -1, -1},
        {"<d><width>640</width><height>480</height></d>", 640, 480},
        {"<d><width>wide</width><height>480</height></d>", 0, 480},
        {R"(<d width="12px" height="7"/>)", 12, 7},
        {R"(<d width="2147483647" height="1"/>)", 2147483647, 1},
        // Out of range: no size rather than a wrapped or clamped one.
        {R"(<d width="4294967936" height="480"/>)", -1, -1},
        {R"(<d width="640" height="99999999999999999999"/>)", -1, -1},
        {R"(<d width="-5" height="480"/>)", -1, -1},
    };
    for (const Case& c : cases) {
        const Fixture fixture(c.xml);
        const W::WSize size = plugin.getPhotoResolution(fixture.element());
        EXPECT_EQ(size.width(), c.width) << c.xml;
        EXPECT_EQ(size.height(), c.height) << c.xml;
    }
    const Fixture video(
        "<d><contentResolutionX>1920</contentResolutionX><contentResolutionY>1080</contentResolutionY></d>");
    EXPECT_EQ(plugin.getVideoResolution(video.element()).width(), 1920);
    const Fixture wrapped(
        "<d><contentResolutionX>4294969216</contentResolutionX><contentResolutionY>1080</"
        "contentResolutionY></d>");
    EXPECT_FALSE(plugin.getVideoResolution(wrapped.element()).isValid());
    EXPECT_FALSE(plugin.getPhotoResolution(nullptr).isValid());
}

}  // namespace
}  // namespace velbrooktest
