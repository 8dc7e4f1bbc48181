#ifndef QUORVEX_DEVICE_SAMPLEATTRIBUTES_H
#define QUORVEX_DEVICE_SAMPLEATTRIBUTES_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace device {
namespace esplayer {

// How the two views of a stereoscopic video stream travel.
enum Format3D : int32_t { NOT_3D = 0, MVC_COMBINED = 1, MVC_SPLIT = 2 };

// What an audio decoder needs to start. The codec-specific bytes are not
// owned: they live in the stream's attributes.
struct AudioAttributes {
    std::string mCodecParam;
    uint32_t mNumberOfChannels = 0;
    uint32_t mSamplesPerSecond = 0;
    uint32_t mBytesPerSecond = 0;
    uint32_t mBlockAlignment = 0;
    const uint8_t* mCodecSpecificData = nullptr;
    uint32_t mCodecSpecificDataLen = 0;
};

// What a video decoder needs to start: one codec-specific blob, or two for
// MVC with separate views. The blobs are not owned.
struct VideoAttributes {
    std::string mCodecParam;
    uint32_t mTimescale = 0;
    uint32_t mFrameDuration = 0;
    Format3D mFormat3D = NOT_3D;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mPixelAspectRatioX = 0;
    uint32_t mPixelAspectRatioY = 0;
    std::vector<const uint8_t*> mCodecSpecificData;
    std::vector<uint32_t> mCodecSpecificDataLen;
};

struct MediaAttributes {
    uint32_t mMediaType = 0;  // 0 audio, 1 video
    AudioAttributes* mAudioAttributes = nullptr;
    VideoAttributes* mVideoAttributes = nullptr;
};

// One sample as the stream players see it; times in milliseconds.
class ISampleAttributes {
public:
    virtual ~ISampleAttributes() = default;

    virtual uint32_t getNumViews() const = 0;
    // 0 for a view that the sample does not have.
    virtual uint32_t getSize(uint32_t view) const = 0;
    virtual int64_t getPTS() const = 0;
    virtual int64_t getDTS() const = 0;
    virtual uint32_t getTimescale() const = 0;
    // True on a video sample that starts a fragment with fresh video attributes.
    virtual bool hasNewMediaAttributes() const = 0;
    // 0 for a clear sample.
    virtual uint32_t getAlgorithmID() const = 0;
    virtual const uint8_t* getIVData() const = 0;
    virtual uint32_t getIVSize() const = 0;
    virtual uint32_t getAuxValue() const = 0;
    // Flat (clear, encrypted) pairs; view 0's list for a view beyond the lists.
    virtual std::vector<uint32_t> getSubsampleMapping(uint32_t view) const = 0;
    virtual std::vector<uint32_t> getNaluSizes(uint32_t view) const = 0;
    virtual bool isReferenceSample() const = 0;
    // Null when the sample carries no media attributes.
    virtual const MediaAttributes* getMediaAttributes() const = 0;
};

// The attributes record a stream parser reuses for every sample.
class SampleAttributes : public ISampleAttributes {
public:
    explicit SampleAttributes(uint32_t numViews);

    uint32_t getNumViews() const override { return mNumViews; }
    uint32_t getSize(uint32_t view) const override { return view < mSizes.size() ? mSizes[view] : 0; }
    int64_t getPTS() const override { return mPTS; }
    int64_t getDTS() const override { return mDTS; }
    uint32_t getTimescale() const override { return static_cast<uint32_t>(mTimescale); }
    bool hasNewMediaAttributes() const override { return mNewMediaAttributes; }
    uint32_t getAlgorithmID() const override { return mAlgorithmID; }
    const uint8_t* getIVData() const override { return mIVData; }
    uint32_t getIVSize() const override { return mIVSize; }
    uint32_t getAuxValue() const override { return mAuxValue; }
    std::vector<uint32_t> getSubsampleMapping(uint32_t view) const override;
    std::vector<uint32_t> getNaluSizes(uint32_t view) const override;
    bool isReferenceSample() const override { return mReferenceSample; }
    const MediaAttributes* getMediaAttributes() const override;

    // Starts a new sample: two views for MVC_SPLIT video, else one; every
    // number, list and pointer back to its empty state except the embedded
    // audio and video records, which keep their last contents.
    void resetForSample(uint32_t isVideo, Format3D format3D);
    // 1 points the media attributes at the embedded video record, any other
    // value at the embedded audio record.
    void setMediaKind(uint32_t kind);
    void setSize(uint32_t size, uint32_t view) { mSizes[view] = size; }
    void setPTS(int64_t pts) { mPTS = pts; }
    void setDTS(int64_t dts) { mDTS = dts; }
    void setTimescale(int32_t timescale) { mTimescale = timescale; }
    void markNewMediaAttributes() { mNewMediaAttributes = true; }
    void setAlgorithmID(uint32_t id) { mAlgorithmID = id; }
    void setIVData(const uint8_t* iv) { mIVData = iv; }
    void setIVSize(uint32_t size) { mIVSize = size; }
    void setReferenceSample(bool reference) { mReferenceSample = reference; }
    void addNaluSize(uint32_t size, uint32_t view) { mNaluSizes[view].push_back(size); }
    void addSubsample(uint32_t clear, uint32_t encrypted, uint32_t view);

    VideoAttributes& videoAttributes() { return mVideoAttributes; }
    AudioAttributes& audioAttributes() { return mAudioAttributes; }
    MediaAttributes& mediaAttributes() { return mMediaAttributes; }

private:
    VideoAttributes mVideoAttributes;
    AudioAttributes mAudioAttributes;
    MediaAttributes mMediaAttributes;
    std::vector<uint32_t> mSizes;
    std::vector<std::vector<uint32_t>> mNaluSizes;
    uint32_t mNumViews = 0;
    int64_t mPTS = 0;
    int64_t mDTS = 0;
    int64_t mTimescale = 1000;
    bool mNewMediaAttributes = false;
    uint32_t mAlgorithmID = 0;
    const uint8_t* mIVData = nullptr;
    uint32_t mIVSize = 0;
    uint32_t mAuxValue = 0;
    std::vector<std::vector<uint32_t>> mSubsampleMapping;
    bool mReferenceSample = true;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
