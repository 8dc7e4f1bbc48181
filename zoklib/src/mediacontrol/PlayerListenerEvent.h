#ifndef QUORVEX_MEDIACONTROL_PLAYERLISTENEREVENT_H
#define QUORVEX_MEDIACONTROL_PLAYERLISTENEREVENT_H

#include <cstdint>
#include <memory>
#include <vector>

#include "IAdaptiveStreamingPlayer.h"
#include "ScaledTime.h"
#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {
// The events of the adaptive-streaming player, queued by any thread and
// delivered to IAdaptiveStreamingPlayer::Listener on the player's event
// thread. Media control's own listener events live one level up.
namespace asp {

typedef IAdaptiveStreamingPlayer::Listener Listener;

// One report of a playback session, stamped with its session id; notify
// makes the one callback it stands for.
class ListenerEvent {
public:
    explicit ListenerEvent(uint64_t sessionId) : sessionId(sessionId) {}
    virtual ~ListenerEvent() = default;
    virtual void notify(const std::shared_ptr<Listener>& /*listener*/) {}

    const uint64_t sessionId;
};

// Times travel as 32-bit millisecond counts and reach the listeners as
// valid millisecond ScaledTimes.
inline ScaledTime millisecondTime(uint32_t ms) {
    return ScaledTime(static_cast<uint64_t>(ms), 1);
}

class StateChangedEvent : public ListenerEvent {
public:
    StateChangedEvent(uint64_t sessionId, int32_t state) : ListenerEvent(sessionId), state(state) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->stateChanged(sessionId, state);
    }
    const int32_t state;
};

class OpenCompleteEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void notify(const std::shared_ptr<Listener>& listener) override { listener->openComplete(sessionId); }
};

class PlayerStreamSelectedEvent : public ListenerEvent {
public:
    PlayerStreamSelectedEvent(uint64_t sessionId, uint32_t manifestIndex, uint32_t trackIndex,
                              uint32_t streamIndex, uint32_t startMs, int32_t rebuffer)
        : ListenerEvent(sessionId),
          manifestIndex(manifestIndex),
          trackIndex(trackIndex),
          streamIndex(streamIndex),
          startMs(startMs),
          rebuffer(rebuffer) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->streamSelected(sessionId, static_cast<int32_t>(manifestIndex),
                                 static_cast<int32_t>(trackIndex), static_cast<int32_t>(streamIndex),
                                 static_cast<int32_t>(startMs), rebuffer);
    }
    const uint32_t manifestIndex;
    const uint32_t trackIndex;
    const uint32_t streamIndex;
    const uint32_t startMs;
    const int32_t rebuffer;
};

class BufferingEvent : public ListenerEvent {
public:
    BufferingEvent(uint64_t sessionId, int32_t percentage)
        : ListenerEvent(sessionId), percentage(percentage) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->buffering(sessionId, percentage);
    }
    const int32_t percentage;
};

class BufferingCompleteEvent : public ListenerEvent {
public:
    BufferingCompleteEvent(uint64_t sessionId, bool faststart)
        : ListenerEvent(sessionId), faststart(faststart) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->bufferingComplete(sessionId, faststart);
    }
    const bool faststart;
};

class PlayerStreamPresentingEvent : public ListenerEvent {
public:
    PlayerStreamPresentingEvent(uint64_t sessionId, uint32_t manifestIndex, uint32_t trackIndex,
                                uint32_t streamIndex, uint32_t startMs)
        : ListenerEvent(sessionId),
          manifestIndex(manifestIndex),
          trackIndex(trackIndex),
          streamIndex(streamIndex),
          startMs(startMs) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->streamPresenting(sessionId, static_cast<int32_t>(manifestIndex),
                                   static_cast<int32_t>(trackIndex), static_cast<int32_t>(streamIndex),
                                   static_cast<int32_t>(startMs));
    }
    const uint32_t manifestIndex;
    const uint32_t trackIndex;
    const uint32_t streamIndex;
    const uint32_t startMs;
};

class EndOfStreamEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void notify(const std::shared_ptr<Listener>& listener) override { listener->endOfStream(sessionId); }
};

class UnderflowEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void notify(const std::shared_ptr<Listener>& listener) override { listener->underflow(sessionId); }
};

class UpdatePtsEvent : public ListenerEvent {
public:
    UpdatePtsEvent(uint64_t sessionId, uint32_t ptsMs) : ListenerEvent(sessionId), ptsMs(ptsMs) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->updatePts(sessionId, millisecondTime(ptsMs));
    }
    const uint32_t ptsMs;
};

class UpdateContentDurationEvent : public ListenerEvent {
public:
    UpdateContentDurationEvent(uint64_t sessionId, int32_t durationMs)
        : ListenerEvent(sessionId), durationMs(durationMs) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->updateContentDuration(sessionId, durationMs);
    }
    const int32_t durationMs;
};

class UpdateVideoBitrateEvent : public ListenerEvent {
public:
    UpdateVideoBitrateEvent(uint64_t sessionId, int32_t bitsPerSecond)
        : ListenerEvent(sessionId), bitsPerSecond(bitsPerSecond) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->updateVideoBitrate(sessionId, bitsPerSecond);
    }
    const int32_t bitsPerSecond;
};

// The video track index first, then the audio one.
class TracksChangedEvent : public ListenerEvent {
public:
    TracksChangedEvent(uint64_t sessionId, const std::vector<int32_t>& tracks)
        : ListenerEvent(sessionId), tracks(tracks) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->tracksChanged(sessionId, tracks);
    }
    const std::vector<int32_t> tracks;
};

class VideoBitrateSelectionCompleteEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->videoBitrateSelectionCompleted(sessionId);
    }
};

class VideoWindowChangedEvent : public ListenerEvent {
public:
    VideoWindowChangedEvent(uint64_t sessionId, const VideoWindow& window)
        : ListenerEvent(sessionId), window(window) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->videoWindowChanged(sessionId, window);
    }
    const VideoWindow window;
};

// Logs "error: Error = %s" once per listener, then calls error.
class ErrorEvent : public ListenerEvent {
public:
    ErrorEvent(uint64_t sessionId, const ZVErr& error) : ListenerEvent(sessionId), error(error) {}
    void notify(const std::shared_ptr<Listener>& listener) override;
    const ZVErr error;
};

class RestartPlaybackEvent : public ListenerEvent {
public:
    RestartPlaybackEvent(uint64_t sessionId, const ZVErr& reason, const ScaledTime& position)
        : ListenerEvent(sessionId), reason(reason), position(position) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->restartPlayback(sessionId, reason, position);
    }
    const ZVErr reason;
    const ScaledTime position;
};

class ManifestSelectedEvent : public ListenerEvent {
public:
    ManifestSelectedEvent(uint64_t sessionId, int32_t manifestIndex)
        : ListenerEvent(sessionId), manifestIndex(manifestIndex) {}
    void notify(const std::shared_ptr<Listener>& listener) override {
        listener->manifestSelected(sessionId, manifestIndex);
    }
    const int32_t manifestIndex;
};

}  // namespace asp
}  // namespace mediacontrol
}  // namespace quorvex

#endif
