#ifndef QUORVEX_ZELP_HEARTBEATREQUEST_H
#define QUORVEX_ZELP_HEARTBEATREQUEST_H

#include <cstdint>
#include <memory>

#include "PlaybackReport.h"

namespace quorvex {
namespace zelp {

class PlaybackTime;

// "heartbeat": during a playback, which title plays since when, where it
// stands, how long each stream played, and why the heartbeat goes out
// (interval, suspend or resume). The data travels only in the encrypted
// payload; the current account sends it. The answer is an EmptyResponse.
class HeartbeatRequest : public ReportRequest {
public:
    enum EventType { Interval = 0, Suspend = 1, Resume = 2 };

    // Positions and the total play time in seconds, times in wall-clock
    // seconds; the type is Interval and the play time has no streams.
    HeartbeatRequest(IZelpLib* lib, uint32_t movieId, uint32_t sessionStart, uint32_t firstPts,
                     uint32_t firstPtsTime, uint32_t lastPts, uint32_t lastPtsTime, uint32_t totalPlayTime);

    void setEventType(int32_t type);
    int32_t getEventType() const;
    // The last position (seconds) and when it was taken.
    void setPosition(uint32_t position, uint32_t time);
    // Shared: stream play times added to it go out with the heartbeat.
    std::shared_ptr<PlaybackTime> getPlaybackTime() const;

    // ZVErr_ZELP_RegistrationRequired, sending nothing and leaving response
    // as it was, while the current account holds no client ticket; else the
    // transaction's result.
    static ZVErr execute(HeartbeatRequest& request, std::shared_ptr<EmptyResponse>& response, IZelp& engine);

private:
    class Data;
    HeartbeatRequest(IZelpLib* lib, std::shared_ptr<Data> data);

    const std::shared_ptr<Data> m_data;
};

}  // namespace zelp
}  // namespace quorvex

#endif
