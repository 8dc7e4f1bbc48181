#include <gtest/gtest.h>

#include "MimeCodec.h"
#include "MimeType.h"

using namespace quorvex::ase;

namespace {

struct Parse {
    const char* text;
    bool valid;
    MimeType::Type type;
    const char* subtype;
};

class MimeTypeParseTest : public ::testing::TestWithParam<Parse> {};

TEST_P(MimeTypeParseTest, ReadsTypeAndSubtype) {
    const MimeType mime(GetParam().text);
    EXPECT_EQ(GetParam().valid, mime.valid());
    if (!GetParam().valid) return;
    EXPECT_EQ(GetParam().type, mime.type());
    EXPECT_EQ(GetParam().subtype, mime.subtype());
}

INSTANTIATE_TEST_SUITE_P(Cases, MimeTypeParseTest,
                         ::testing::Values(Parse{"video/mp4", true, MimeType::VIDEO, "mp4"},
                                           Parse{"  audio/mp4 ", true, MimeType::AUDIO, "mp4"},
                                           Parse{"audio/ mp4", true, MimeType::AUDIO, ""},
                                           Parse{"Video/mp4", false, MimeType::NONE, ""},
                                           Parse{"video", false, MimeType::NONE, ""},
                                           Parse{"text/dfxp-ls-sdh", true, MimeType::TEXT, "dfxp-ls-sdh"},
                                           Parse{"video/mp4;a=\"open", false, MimeType::NONE, ""},
                                           // A bare name ends the parameters.
                                           Parse{"video/mp4;a=1;bare", true, MimeType::VIDEO, "mp4"}));

TEST(MimeTypeTest, ParametersQuotesAndEscapes) {
    const MimeType mime("video/mp4;codecs=\"avc1.42001E, mp4a.40.2\"; a=1;a=2; q=\"x\\\"y\"; b=b\\c; e=");
    std::string value;
    ASSERT_TRUE(mime.getParameter("codecs", value));
    EXPECT_EQ("avc1.42001E, mp4a.40.2", value);
    EXPECT_TRUE(mime.getParameter("a", value));
    EXPECT_EQ("1", value);
    EXPECT_TRUE(mime.getParameter("q", value));
    EXPECT_EQ("x\"y", value);
    EXPECT_TRUE(mime.getParameter("b", value));
    EXPECT_EQ("bc", value);
    EXPECT_TRUE(mime.getParameter("e", value));
    EXPECT_EQ("", value);
    value = "untouched";
    EXPECT_FALSE(mime.getParameter("A", value));
    EXPECT_EQ("untouched", value);
    EXPECT_EQ(MimeType("video/mp4;codecs=x"), MimeType("video/mp4"));
    EXPECT_NE(MimeType("video/mp4"), MimeType("video/mpeg"));
}

TEST(MimeCodecTest, DescribesTheCodecList) {
    const MimeCodec codecs(MimeType("video/mp4;codecs=\"avc1.42001E, mp4a.40.2\""));
    ASSERT_TRUE(codecs.valid());
    ASSERT_EQ(1u, codecs.videoTypes().size());
    EXPECT_EQ(MimeCodec::AVC1, codecs.videoTypes()[0]);
    MimeCodec::AvcParameters avc;
    ASSERT_TRUE(codecs.getAvcParameters(0, avc));
    EXPECT_EQ(0x42, avc.profile);
    EXPECT_EQ(0x00, avc.constraintFlags);
    EXPECT_EQ(0x1E, avc.level);
    MimeCodec::Mpeg4AudioParameters audio;
    ASSERT_TRUE(codecs.getMpeg4AudioParameters(0, audio));
    EXPECT_EQ(0x40, audio.objectTypeIndication);
    EXPECT_EQ(2, audio.audioObjectType);
    EXPECT_FALSE(codecs.getMpeg4AudioParameters(1, audio));

    const MimeCodec eac3(MimeType("audio/mp4;codecs=ec-3"));
    ASSERT_EQ(1u, eac3.audioTypes().size());
    EXPECT_EQ(MimeCodec::EC3, eac3.audioTypes()[0]);

    const MimeCodec extended(MimeType("video/mp4;codecs*=utf-8''avc1.64001F"));
    ASSERT_TRUE(extended.valid());
    ASSERT_TRUE(extended.getAvcParameters(0, avc));
    EXPECT_EQ(0x64, avc.profile);
    EXPECT_EQ(0x1F, avc.level);
    EXPECT_FALSE(MimeCodec(MimeType("video/mp4;codecs*=avc1.64001F")).valid());
    EXPECT_TRUE(MimeCodec(MimeType("video/mp4")).valid());
}

struct CodecList {
    const char* text;
    bool valid;
};

class MimeCodecListTest : public ::testing::TestWithParam<CodecList> {};

TEST_P(MimeCodecListTest, AcceptsOrRefusesTheParameters) {
    MimeCodec codecs;
    EXPECT_EQ(GetParam().valid, codecs.parseCodecs(GetParam().text, false));
    EXPECT_EQ(GetParam().valid, codecs.valid());
}

INSTANTIATE_TEST_SUITE_P(Cases, MimeCodecListTest,
                         ::testing::Values(CodecList{"mp4a.40", false}, CodecList{"mp4a.6B", true},
                                           CodecList{"avc1.4D401E.1", false}, CodecList{"avc1.4D401E", true},
                                           CodecList{"mp4v.20.9", true}, CodecList{"mp4v.20", false},
                                           CodecList{"mp4a.zz", false},
                                           CodecList{"hev1.1.6.L93, , opus", true}));

}  // namespace
