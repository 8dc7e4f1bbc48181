#ifndef QUORVEX_DEVICE_IESPLAYERCALLBACK_H
#define QUORVEX_DEVICE_IESPLAYERCALLBACK_H

#include <cstdint>
#include <string>

#include "ESStatus.h"
#include "ISampleWriter.h"

namespace quorvex {
namespace device {
namespace esplayer {

// Decoder and renderer counters of one stream; -1 means never reported.
struct DecoderCounters {
    int32_t numDecoded = -1;
    int32_t numSkipped = -1;
    int32_t numReducedQualityDecodes = -1;
    int32_t numDecoderErrors = -1;
    int32_t numRendered = -1;
    int32_t numDropped = -1;
    int32_t numRendererErrors = -1;
};

// How a stream player pulls its samples and reports its state upward.
// Times in milliseconds.
class IESPlayerCallback {
public:
    virtual ~IESPlayerCallback() = default;

    virtual Status getNextMediaSample(ISampleWriter& writer) = 0;
    virtual Status getNextMediaSampleSize(uint32_t& size, uint32_t viewIndex) = 0;
    virtual Status getNextMediaSampleDTS(int64_t& dts, int64_t& pts) = 0;
    virtual void readyForPlaybackStart() = 0;
    virtual void updatePlaybackPosition(int64_t& pts) = 0;
    virtual void reportUnderflow() = 0;
    virtual bool isUnderflowReported() = 0;
    virtual void reportEndOfStream() = 0;
    virtual bool isEndOfStreamReported() = 0;
    virtual void reportError(int32_t category, uint64_t code, const std::string& message) = 0;
    virtual void updateDecodingStatistics(int32_t numDecoded, int32_t numSkipped,
                                          int32_t numReducedQualityDecodes, int32_t numDecoderErrors) = 0;
    virtual void updateRenderingStatistics(int32_t numRendered, int32_t numDropped,
                                           int32_t numRendererErrors) = 0;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
