#ifndef QUORVEX_DEVICE_STREAMATTRIBUTES_H
#define QUORVEX_DEVICE_STREAMATTRIBUTES_H

#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex {
namespace device {

// The MVC part of a video stream's configuration. Parameter sets are kept
// in start-code form (00 00 00 01 before each set).
struct MvcConfig {
    uint32_t nalLengthSize_ = 0;
    std::vector<uint8_t> subsetSequenceParameterSets_;
    std::vector<uint8_t> pictureParameterSets_;
    // Byte k of an entry: the view (0 or 1) of the k-th NAL unit of a sample
    // of that sample group.
    std::vector<std::vector<uint8_t>> viewMapEntries_;
};

struct AudioStreamAttributes {
    uint32_t reserved_ = 0;
    uint32_t formatID_ = 0;  // 0x1610 AAC, 0x6771 Vorbis, 0xEAC3 E-AC-3
    uint32_t numberOfChannels_ = 0;
    uint32_t samplesPerSecond_ = 0;
    uint32_t bytesPerSecond_ = 0;
    uint32_t blockAlignment_ = 0;
    uint32_t bitsPerSample_ = 0;
    bool isProtected_ = false;
    std::vector<uint8_t> codecSpecificData_;
};

struct VideoStreamAttributes {
    static constexpr uint32_t AVC1 = 0x31637661;  // "avc1" as it lies in memory
    static constexpr uint32_t MP4V = 0x5634504D;  // "MP4V"

    uint32_t reserved_ = 0;
    uint32_t formatID_ = 0;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t bitsPerPixel_ = 0;
    uint32_t pixelAspectRatioX_ = 0;
    uint32_t pixelAspectRatioY_ = 0;
    uint32_t timescale_ = 0;
    bool isProtected_ = false;
    uint32_t hasMvc_ = 0;
    std::unique_ptr<MvcConfig> mvcConfiguration_;
    std::vector<uint8_t> sequenceParameterSets_;
    std::vector<uint8_t> pictureParameterSets_;
    std::vector<std::vector<uint8_t>> codecSpecificDataBlobs_;
    // Bytes of each NAL unit's length field in the samples (1, 2 or 4).
    uint32_t nalLengthSize_ = 4;
};

// One stream of a manifest: owned by the playback device, pointed to by
// every data block of the stream.
struct StreamAttributes {
    int32_t streamIndex = 0;
    uint32_t defaultAlgorithmID_ = 0;
    uint32_t defaultIVSize_ = 0;
    // Q31 factor from track units to milliseconds: (1000 << 31) / timescale.
    int64_t timescaleFactor_ = 0;
    int64_t timeOffset_ = 0;
    std::unique_ptr<AudioStreamAttributes> audioAttributes_;
    std::unique_ptr<VideoStreamAttributes> videoAttributes_;
};

}  // namespace device
}  // namespace quorvex

#endif
