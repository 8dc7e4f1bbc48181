#include "MediaUtil.h"

#include <gtest/gtest.h>

#include "Manifest.h"
#include "Time.h"
#include "TrackEntities.h"

namespace quorvex {
namespace util {
namespace {

TEST(MediaUtilTest, EnumerationTables) {
    const struct {
        int (*map)(int);
        int value, expected;
    } cases[] = {
        {mapMediaEnumA, 0, 0},  {mapMediaEnumA, 2, 2}, {mapMediaEnumA, 3, -1}, {mapMediaEnumA, -1, -1},
        {mapMediaEnumB, 0, 1},  {mapMediaEnumB, 2, 5}, {mapMediaEnumB, -1, 0}, {mapMediaEnumB, 3, 0},
        {mapMediaEnumC, 1, 0},  {mapMediaEnumC, 4, 1}, {mapMediaEnumC, 5, 2},  {mapMediaEnumC, 0, -1},
        {mapMediaEnumC, 6, -1}, {mapMediaEnumD, 1, 2}, {mapMediaEnumD, 2, 6},  {mapMediaEnumD, 9, 0},
        {mapMediaEnumE, 2, 1},  {mapMediaEnumE, 3, 0}, {mapMediaEnumE, 6, 2},  {mapMediaEnumE, 7, -1},
        {mapMediaEnumF, 0, 2},  {mapMediaEnumF, 2, 4}, {mapMediaEnumF, 3, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, c.map(c.value)) << c.value;
}

TEST(MediaUtilTest, StreamKeys) {
    EXPECT_EQ("24577 abc", formatCodeText("abc", 24577));
    const struct {
        const char* key;
        bool ok;
        int number;
        const char* text;
    } cases[] = {
        {"24577 abc", true, 24577, "abc"}, {"0x6001 abc", true, 24577, "abc"}, {"010 abc", true, 8, "abc"},
        {"x abc", true, 0, "abc"},         {"1 a b", false, -5, "old"},        {"1", false, -5, "old"},
    };
    for (const auto& c : cases) {
        std::string text = "old";
        int number = -5;
        EXPECT_EQ(c.ok, parseCodeText(text, number, c.key)) << c.key;
        EXPECT_EQ(c.number, number) << c.key;
        EXPECT_EQ(c.text, text) << c.key;
    }
}

TEST(MediaUtilTest, LanguageDescriptions) {
    EXPECT_EQ("en| en| eng| English|", formatTrackText("en", "en", "eng", "English"));
    const struct {
        const char* text;
        bool ok;
        const char* fields[4];
    } cases[] = {
        {"en| en| eng| English|", true, {"en", "en", "eng", "English"}},
        {"en| | eng| English|", true, {"en", "keep", "eng", "English"}},
        {"| en| eng| English|", false, {"keep", "keep", "keep", "keep"}},
        {"en|en|eng|English", true, {"en", "n", "ng", "nglish"}},
    };
    for (const auto& c : cases) {
        std::string f[4] = {"keep", "keep", "keep", "keep"};
        EXPECT_EQ(c.ok, parseLanguageDescription(f[0], f[1], f[2], f[3], c.text)) << c.text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.fields[i], f[i]) << c.text << " field " << i;
    }
}

// A language record written as a description reads back field by field;
// an absent optional iso639-2 leaves that field empty, so the reader keeps
// its output as it was.
TEST(MediaUtilTest, LanguageRecordDescriptions) {
    const struct {
        const char *bcp47, *iso1, *iso2, *name;
        const char* text;
        const char* fields[4];
    } cases[] = {
        {"en", "en", "eng", "English", "en| en| eng| English|", {"en", "en", "eng", "English"}},
        {"pt-BR",
         "pt",
         "por",
         "Portuguese (Brazil)",
         "pt-BR| pt| por| Portuguese (Brazil)|",
         {"pt-BR", "pt", "por", "Portuguese (Brazil)"}},
        {"de", "de", "", "Deutsch", "de| de| | Deutsch|", {"de", "de", "keep", "Deutsch"}},
    };
    for (const auto& c : cases) {
        zelp::LanguageEntity language("");
        language.bcp47 = c.bcp47;
        language.iso639_1 = c.iso1;
        language.iso639_2 = c.iso2;
        language.displayName->text.setValue(c.name);
        const std::string text = formatLanguageDescription(language);
        EXPECT_EQ(c.text, text);
        std::string f[4] = {"keep", "keep", "keep", "keep"};
        EXPECT_TRUE(parseLanguageDescription(f[0], f[1], f[2], f[3], text)) << text;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(c.fields[i], f[i]) << text << " field " << i;
    }

    zelp::LanguageEntity unnamed("");
    unnamed.bcp47 = "fr";
    unnamed.displayName.reset();
    EXPECT_EQ("fr| | | |", formatLanguageDescription(unnamed));
}

TEST(MediaUtilTest, StreamLookup) {
    auto manifest = std::make_shared<ase::Manifest>(ase::TimeValue(0, 1000));
    auto track = std::make_shared<ase::ManifestTrack>(manifest);
    track->type = ase::ManifestTrack::VIDEO;
    auto stream = std::make_shared<ase::ManifestStream>(track);
    stream->streamKey = "24577 dl-1";
    stream->nominalBitrate = 3000;
    track->streams.push_back(stream);
    manifest->tracks.push_back(track);

    int mediaType = -9, bitrate = -9;
    std::string key = "unset";
    std::shared_ptr<ase::ManifestStream> found;
    EXPECT_FALSE(findStreamIndexes(mediaType, key, bitrate, found, manifest, 1, 0));
    EXPECT_EQ(-9, mediaType);
    EXPECT_FALSE(findStreamIndexes(mediaType, key, bitrate, found, manifest, 0, 1));
    EXPECT_EQ(ase::ManifestTrack::VIDEO, mediaType);
    EXPECT_EQ("unset", key);
    EXPECT_TRUE(findStreamIndexes(mediaType, key, bitrate, found, manifest, 0, 0));
    EXPECT_EQ("dl-1", key);
    EXPECT_EQ(3000, bitrate);
    EXPECT_EQ(stream, found);
    EXPECT_FALSE(findStreamIndexes(mediaType, key, bitrate, found, nullptr, 0, 0));
}

// Without a device source the crypto library's fills the low half, so two
// identifiers of one second still differ.
TEST(MediaUtilTest, TransactionIdsDifferWithinASecond) {
    const uint64_t a = newTransactionId();
    const uint64_t b = newTransactionId();
    EXPECT_NE(a, b);
    EXPECT_EQ(base::Time::now().ms() / 1000 & 0xffffffffu, a >> 32);
}

}  // namespace
}  // namespace util
}  // namespace quorvex
