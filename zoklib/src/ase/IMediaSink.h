#ifndef QUORVEX_ASE_IMEDIASINK_H
#define QUORVEX_ASE_IMEDIASINK_H

#include <cstdint>
#include <memory>

#include "AseBuffer.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

// Where the engine's downloaded media go: stream headers, filled receive
// blocks in order and end-of-track markers. Called from the engine's
// download thread; every operation returns at once and the sink takes its
// own lock. Media types: 0 audio, 1 video, 2 timed text.
class IMediaSink {
public:
    virtual ~IMediaSink() = default;
    virtual bool isAvailable() { return false; }
    // One filled block, in block order within a fragment and fragment order
    // within a track; the sink keeps the buffer.
    virtual void deliverMediaBlock(const std::shared_ptr<AseBuffer>& buffer, int32_t manifestIndex,
                                   int32_t trackIndex, int32_t streamIndex, bool firstBlockOfFragment,
                                   const TimeValue& mediaTime) = 0;
    // The bytes are valid only during the call.
    virtual void deliverStreamHeader(const uint8_t* data, uint32_t length, int32_t manifestIndex,
                                     int32_t trackIndex, int32_t streamIndex) = 0;
    virtual void getPlaybackPosition(double& rate, TimeValue& position) = 0;
    virtual void endOfTrack(int32_t manifestIndex, int32_t trackIndex) = 0;
    // Discards the media queued for that type.
    virtual void flush(int32_t mediaType) = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
