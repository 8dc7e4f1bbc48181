#include "SimpleStreamingStatistics.h"

#include <algorithm>

namespace quorvex {
namespace ase {

void SimpleStreamingStatistics::setTrackBufferEnd(uint32_t trackKey, const TimeValue& bufferEnd) {
    m_bufferEnds[trackKey] = static_cast<uint32_t>(bufferEnd.ms());
}

void SimpleStreamingStatistics::setPlaybackPosition(const TimeValue& position) {
    m_playbackPosition = static_cast<uint32_t>(position.ms());
}

uint32_t SimpleStreamingStatistics::getMinimumBufferEnd() {
    if (m_bufferEnds.empty()) return 0;
    return std::min_element(m_bufferEnds.begin(), m_bufferEnds.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->second;
}

uint32_t SimpleStreamingStatistics::getBufferLevel() {
    const uint32_t end = getMinimumBufferEnd();
    return end > m_playbackPosition ? end - m_playbackPosition : 0;
}

}  // namespace ase
}  // namespace quorvex
