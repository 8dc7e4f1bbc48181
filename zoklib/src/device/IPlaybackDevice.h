#ifndef QUORVEX_DEVICE_IPLAYBACKDEVICE_H
#define QUORVEX_DEVICE_IPLAYBACKDEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "IESPlayerCallback.h"
#include "IPlaybackGroup.h"
#include "Mp4Demultiplexer.h"
#include "ZVErr.h"

namespace quorvex {
namespace device {

// The bottom of the playback road as media control sees it: stream headers
// and media blocks go in per stream, device events come out. Every call is
// made under media control's player mutex.
class IPlaybackDevice {
public:
    // One stream of a manifest. header: the stream's downloaded header, or
    // null; not owned.
    struct StreamInfo {
        int32_t mediaType = 0;  // 0 audio, 1 video
        int32_t contentProfile = -1;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t pixelAspectRatioX = 0;
        uint32_t pixelAspectRatioY = 0;
        const std::vector<uint8_t>* header = nullptr;
    };

    enum DeviceEventType : int32_t {
        EVENT_POSITION_UPDATE = 0,
        EVENT_UNDERFLOW = 1,
        EVENT_END_OF_STREAM = 2,
        EVENT_ERROR = 3,
    };

    virtual ~IPlaybackDevice() = default;

    virtual ZVErr open(const std::vector<StreamInfo>& streams, int32_t streamFormat, uint32_t& maxVideoWidth,
                       uint32_t& maxVideoHeight) = 0;
    virtual ZVErr close() = 0;
    virtual ZVErr feedStreamHeader(const std::vector<uint8_t>& header, uint32_t streamIndex,
                                   int32_t manifestIndex, int32_t mediaType) = 0;
    virtual ZVErr analyzeStreamInfo(const std::vector<StreamInfo>& streams, int32_t manifestIndex) = 0;
    virtual ZVErr feedDataBlock(const Mp4Demultiplexer::DataBlock& block, uint32_t streamIndex,
                                int32_t manifestIndex, int32_t mediaType) = 0;
    virtual ZVErr setPlaybackState(int32_t state) = 0;
    virtual ZVErr flush() = 0;
    virtual ZVErr flushAudio() = 0;
    virtual ZVErr endOfStream(int32_t mediaType) = 0;
    virtual ZVErr getEvent(int32_t& type, int64_t& param1, int64_t& param2, std::string& message) = 0;
    virtual esplayer::IPlaybackGroup::Rect setVideoWindow(const esplayer::IPlaybackGroup::Rect& window,
                                                          uint32_t transitionDuration) = 0;
    virtual void bringVideoToFront(int32_t, int32_t) = 0;
    virtual void sendVideoToBack(int32_t, int32_t) = 0;
    virtual ZVErr control(int32_t command, int32_t& parameterId, int32_t& value) = 0;
    virtual void getStatistics(esplayer::DecoderCounters& audio, esplayer::DecoderCounters& video) = 0;
    virtual ZVErr reservedOperation() = 0;
};

}  // namespace device
}  // namespace quorvex

#endif
