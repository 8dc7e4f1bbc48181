#include "WNVData.h"

#include <gtest/gtest.h>

#include "WContainer.h"

namespace brastletest {
namespace {

TEST(WNVDataTest, FieldsStartEmptyAndShowInTheJsonForm) {
    const Json::Value image = W::WNVImage().toJson();
    EXPECT_EQ(image["URL"], "");
    EXPECT_EQ(image["Width"], 0);
    EXPECT_EQ(image.size(), 5u);

    W::WNVContent content;
    content.setTitle("Nine \xF0\x9F\x93\xBA News");
    content.setDuration(-5);
    W::WNVGenre genre;
    genre.setGenreID("7");
    content.setGenrelist({genre, genre});
    content.setStartTime(W::WDateTime::fromString("2026-01-02 03:04:05", 2, 1));
    W::WNVChannel channel;
    channel.setSource("11");
    W::WNVImage logo;
    logo.setURL("https://img/640.png");
    logo.setWidth(640);
    channel.setStationImage(logo);
    content.setChannel(channel);
    const Json::Value json = content.toJson();
    EXPECT_EQ(json["Title"], "Nine \xF0\x9F\x93\xBA News");
    EXPECT_EQ(json["Duration"], -5);
    EXPECT_EQ(json["Genrelist"].size(), 2u);
    EXPECT_EQ(json["Genrelist"][1]["GenreID"], "7");
    EXPECT_EQ(json["StartTime"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(json["Poster"], Json::Value(Json::arrayValue));
    EXPECT_EQ(json["Channel"]["StationImage"]["Width"], 640);
    EXPECT_EQ(json["Channel"]["Name"], "");
    EXPECT_EQ(W::WNVDownloadURL().toJson()["EndTime"], 0u);
}

TEST(WNVDataTest, CopiesShareNothing) {
    W::WNVChannel channel;
    channel.setName("One");
    W::WNVContent first, second;
    first.setChannel(channel);
    second = first;
    channel.setName("Two");
    second.setChannel(channel);
    EXPECT_EQ(first.getChannel().getName(), "One");
    EXPECT_EQ(second.getChannel().getName(), "Two");

    W::WNVConcierge concierge;
    concierge.setPersonalized({W::WNVCombination()});
    EXPECT_EQ(concierge.getPersonalized().size(), 1u);
    concierge.Reset();
    EXPECT_TRUE(concierge.getPersonalized().empty());

    W::WContainer<W::WNVContent> container;
    EXPECT_EQ(container.getCount(), -1);
    container.setCount(3);
    container.data().push_back(first);
    container.clear();
    EXPECT_EQ(container.getCount(), -1);
    EXPECT_TRUE(container.getData().empty());
}

}  // namespace
}  // namespace brastletest
