#ifndef QUORVEX_ASE_ISTREAMSELECTOR_H
#define QUORVEX_ASE_ISTREAMSELECTOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "ITrackBufferInfo.h"
#include "ITrackInfo.h"
#include "TimeValue.h"

namespace quorvex {
namespace ase {

// Chooses the track and stream (bitrate) of each next media request, and
// the pre-buffering target. The presentation serialises all calls.
class IStreamSelector {
public:
    virtual ~IStreamSelector() = default;
    // 1: pre-buffering may end (start-up), or a sustainable or probe choice
    // was made (playing), or no track is left (selectedTrackId negative).
    // sustainability: 1 sustainable, 0 not, 2 a throughput probe.
    // probeFragmentTime: download time of one fragment in ms, -1 after a
    // start-up selection. expectedRebuffers: per hour, 0 none. Outputs that
    // a path does not write keep the caller's values.
    virtual int32_t select(int32_t holdDownswitch, int32_t forcedTrackId, double playbackRate,
                           const TimeValue& playbackTime,
                           const std::vector<std::shared_ptr<ITrackBufferInfo>>& trackBuffers,
                           uint64_t freeBufferBytes, const std::vector<std::shared_ptr<ITrackInfo>>& tracks,
                           int32_t& sustainability, int32_t& selectedTrackId, int32_t& selectedStreamId,
                           int32_t& requestEnabled, int32_t& probeFragmentTime,
                           uint32_t& expectedRebuffers) = 0;
    // The pre-buffering target and the estimated time to download it, in ms.
    virtual void getPrebufferTarget(uint32_t& requiredMs, uint32_t& estimateMs) = 0;
    // No higher video stream is sustainable at the moment.
    virtual void isUpswitchBlocked(bool& blocked) = 0;
    // The next select starts afresh (after a rebuffer, stop or reposition).
    virtual void reset() = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
