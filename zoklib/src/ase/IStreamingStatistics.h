#ifndef QUORVEX_ASE_ISTREAMINGSTATISTICS_H
#define QUORVEX_ASE_ISTREAMINGSTATISTICS_H

#include <cstdint>

#include "TimeValue.h"

namespace quorvex {
namespace ase {

// The playback's buffer state: how far each track is buffered and where
// playback stands. The media presentation writes it; others read it.
class IStreamingStatistics {
public:
    virtual void setTrackBufferEnd(uint32_t trackKey, const TimeValue& bufferEnd) = 0;
    virtual void setPlaybackPosition(const TimeValue& position) = 0;
    // Smallest buffered end minus the position in ms, never below 0.
    virtual uint32_t getBufferLevel() = 0;
    // Smallest buffered end of all tracks in ms; 0 without tracks.
    virtual uint32_t getMinimumBufferEnd() = 0;
    virtual ~IStreamingStatistics() = default;
};

}  // namespace ase
}  // namespace quorvex

#endif
