#include "PlaybackDeviceError.h"

#include <gtest/gtest.h>

#include "SampleAttributes.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace device {
namespace {

TEST(PlaybackDeviceErrorTest, TextAndVariantForms) {
    struct Case {
        int32_t status;
        uint64_t code;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {7, 0, "video ES player: createStreamPlayer() returns Status: 7",
         "ZVErr_PlaybackDeviceError:param1=7,param2=0,param3=video ES player: createStreamPlayer() returns "
         "Status: 7"},
        {8, 0x40000000, "It cannot send sendReadyForPlaybackStart.",
         "ZVErr_PlaybackDeviceError:param1=8,param2=0x40000000,param3=It cannot send "
         "sendReadyForPlaybackStart."},
        {-3, 0x84000000, "", "ZVErr_PlaybackDeviceError:param1=-3,param2=0x84000000,param3="},
        {13, 0xFFFFFFFFFFFFFFFFull, "x",
         "ZVErr_PlaybackDeviceError:param1=13,param2=0xffffffffffffffff,param3=x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PlaybackDeviceError error(c.status, c.code, c.message);
        EXPECT_EQ(uint32_t(ZVErr_PlaybackDeviceError), error.code());
        EXPECT_EQ(c.text, error.toString());
        const base::Variant map = error.toVariant();
        EXPECT_EQ(4u, map.map().size());
        EXPECT_EQ("ZVErr_PlaybackDeviceError", map["errorcode"].string());
        EXPECT_EQ(int64_t(c.status), map["iespStatusCode"].integer());
        EXPECT_EQ(error.deviceSpecificErrorCode(), map["deviceSpecificErrorCode"].string());
        EXPECT_EQ(c.message, map["deviceSpecificErrorMsg"].string());
    }
}

TEST(SampleAttributesTest, ResetAnswersAndViewFallbacks) {
    esplayer::SampleAttributes attributes(1);
    attributes.setPTS(5);
    attributes.setReferenceSample(false);
    attributes.addNaluSize(9, 0);
    attributes.addSubsample(1, 2, 0);
    attributes.setMediaKind(1);
    attributes.resetForSample(0, esplayer::NOT_3D);
    EXPECT_EQ(1u, attributes.getNumViews());
    EXPECT_EQ(0u, attributes.getSize(0));
    EXPECT_EQ(0, attributes.getPTS());
    EXPECT_EQ(0, attributes.getDTS());
    EXPECT_EQ(1000u, attributes.getTimescale());
    EXPECT_TRUE(attributes.isReferenceSample());
    EXPECT_EQ(nullptr, attributes.getMediaAttributes());
    EXPECT_TRUE(attributes.getNaluSizes(0).empty());

    attributes.addNaluSize(7, 0);
    attributes.addSubsample(3, 4, 0);
    EXPECT_EQ(0u, attributes.getSize(1));
    EXPECT_EQ(std::vector<uint32_t>({7}), attributes.getNaluSizes(1));
    EXPECT_EQ(std::vector<uint32_t>({3, 4}), attributes.getSubsampleMapping(1));

    attributes.resetForSample(1, esplayer::MVC_SPLIT);
    EXPECT_EQ(2u, attributes.getNumViews());
    attributes.setMediaKind(1);
    ASSERT_NE(nullptr, attributes.getMediaAttributes());
    EXPECT_EQ("", attributes.getMediaAttributes()->mVideoAttributes->mCodecParam);
    EXPECT_EQ(nullptr, attributes.getMediaAttributes()->mAudioAttributes);
}

}  // namespace
}  // namespace device
}  // namespace quorvex
