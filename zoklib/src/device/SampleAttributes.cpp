#include "SampleAttributes.h"

namespace quorvex {
namespace device {
namespace esplayer {

SampleAttributes::SampleAttributes(uint32_t numViews)
    : mSizes(numViews, 0), mNaluSizes(numViews), mNumViews(numViews), mSubsampleMapping(numViews) {}

std::vector<uint32_t> SampleAttributes::getSubsampleMapping(uint32_t view) const {
    if (mSubsampleMapping.empty()) return {};
    return view < mSubsampleMapping.size() ? mSubsampleMapping[view] : mSubsampleMapping[0];
}

std::vector<uint32_t> SampleAttributes::getNaluSizes(uint32_t view) const {
    if (mNaluSizes.empty()) return {};
    return view < mNaluSizes.size() ? mNaluSizes[view] : mNaluSizes[0];
}

const MediaAttributes* SampleAttributes::getMediaAttributes() const {
    return (mMediaAttributes.mAudioAttributes || mMediaAttributes.mVideoAttributes) ? &mMediaAttributes
                                                                                    : nullptr;
}

void SampleAttributes::resetForSample(uint32_t isVideo, Format3D format3D) {
    mNumViews = (isVideo == 1 && format3D == MVC_SPLIT) ? 2 : 1;
    mSizes.assign(mNumViews, 0);
    // Keep the inner vectors' storage: the parser resets once per sample.
    mNaluSizes.resize(mNumViews);
    for (auto& sizes : mNaluSizes) sizes.clear();
    mSubsampleMapping.resize(mNumViews);
    for (auto& mapping : mSubsampleMapping) mapping.clear();
    mPTS = 0;
    mDTS = 0;
    mAlgorithmID = 0;
    mIVData = nullptr;
    mIVSize = 0;
    mAuxValue = 0;
    mNewMediaAttributes = false;
    mTimescale = 1000;
    mReferenceSample = true;
    mMediaAttributes.mAudioAttributes = nullptr;
    mMediaAttributes.mVideoAttributes = nullptr;
}

void SampleAttributes::setMediaKind(uint32_t kind) {
    if (kind == 1) {
        mMediaAttributes.mVideoAttributes = &mVideoAttributes;
        mMediaAttributes.mAudioAttributes = nullptr;
    } else {
        mMediaAttributes.mAudioAttributes = &mAudioAttributes;
        mMediaAttributes.mVideoAttributes = nullptr;
    }
}

void SampleAttributes::addSubsample(uint32_t clear, uint32_t encrypted, uint32_t view) {
    mSubsampleMapping[view].push_back(clear);
    mSubsampleMapping[view].push_back(encrypted);
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
