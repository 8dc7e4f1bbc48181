#ifndef QUORVEX_ZELP_IPLAYDATAPERSISTOR_H
#define QUORVEX_ZELP_IPLAYDATAPERSISTOR_H

#include <cstdint>
#include <memory>
#include <string>

#include "ScaledTime.h"

namespace quorvex {
namespace zelp {

class HeartbeatRequest;
class IZelpHandler;

// Records what the user watched so that it reaches the control server:
// one play record per playback, queued when the playback ends and
// delivered by a sender thread; records survive restarts. Media control
// reports each playback, the heartbeat sender builds heartbeats from the
// current record. Any thread may call.
class IPlaydataPersistor {
public:
    virtual ~IPlaydataPersistor() = default;

    // First step of a shutdown: the sender leaves its waits.
    virtual void beginStop() = 0;
    // Stops the sender (a transaction in flight has 5 s) and joins it.
    virtual void stop() = 0;
    // A playback starts: a new current record. A record still current is
    // queued first.
    virtual void startSession(uint32_t movieId, uint32_t sessionStart, const ScaledTime& startPosition,
                              uint32_t trackId, uint64_t xid, bool isPreview) = 0;
    // Played time since the last update and the position; ignored without a
    // video or audio id. Saves at most every 900 s.
    virtual void update(const std::string& videoId, const std::string& audioId,
                        const std::string& timedTextId, const ScaledTime& played,
                        const ScaledTime& position) = 0;
    // The playback ended at the position: the record is queued and saved.
    virtual void endSession(const ScaledTime& stopPosition) = 0;
    // The playback ended without a position.
    virtual void endSessionWithoutPosition() = 0;
    // With records queued, wakes the sender and waits up to 1000 ms for it
    // to make progress.
    virtual void flush() = 0;
    // Drops every record, aborts the transaction in flight and empties the
    // stored records.
    virtual void clear() = 0;
    // Closes the current record as a preview transition, reported through
    // the observer, and starts the next record of the same title.
    virtual void previewTransition(const std::shared_ptr<IZelpHandler>& observer,
                                   const ScaledTime& position) = 0;
    // A heartbeat of the current record; empty without one.
    virtual std::shared_ptr<HeartbeatRequest> createHeartbeatRequest() = 0;
};

}  // namespace zelp
}  // namespace quorvex

#endif
