#ifndef QUORVEX_ASE_SIMPLESTREAMINGSTATISTICS_H
#define QUORVEX_ASE_SIMPLESTREAMINGSTATISTICS_H

#include <cstdint>
#include <map>

#include "IStreamingStatistics.h"

namespace quorvex {
namespace ase {

// The buffered end of every track ever reported and the playback position,
// in ms (the low 32 bits of the media times). Never reset. No lock.
class SimpleStreamingStatistics : public IStreamingStatistics {
public:
    void setTrackBufferEnd(uint32_t trackKey, const TimeValue& bufferEnd) override;
    void setPlaybackPosition(const TimeValue& position) override;
    uint32_t getBufferLevel() override;
    uint32_t getMinimumBufferEnd() override;

private:
    std::map<uint32_t, uint32_t> m_bufferEnds;
    uint32_t m_playbackPosition = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
