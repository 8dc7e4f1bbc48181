#ifndef QUORVEX_MEDIACONTROL_LISTENEREVENT_H
#define QUORVEX_MEDIACONTROL_LISTENEREVENT_H

#include <cstdint>
#include <memory>
#include <string>

#include "IMediaControl.h"

namespace quorvex {
namespace mediacontrol {

// One listener callback as a value: the engine builds it, runs it on each
// registered listener and drops it.
class ListenerEvent {
public:
    explicit ListenerEvent(uint64_t sessionId) : m_sessionId(sessionId) {}
    virtual ~ListenerEvent() = default;
    virtual void run(const std::shared_ptr<IMediaControl::Listener>& /*listener*/) {}
    uint64_t sessionId() const { return m_sessionId; }

protected:
    const uint64_t m_sessionId;
};

class StateChangedEvent : public ListenerEvent {
public:
    StateChangedEvent(uint64_t sessionId, int32_t state) : ListenerEvent(sessionId), m_state(state) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->stateChanged(m_sessionId, m_state);
    }

private:
    const int32_t m_state;
};

class OpenCompleteEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->openComplete(m_sessionId);
    }
};

class StreamSelectedEvent : public ListenerEvent {
public:
    StreamSelectedEvent(uint64_t sessionId, const IMediaControl::StreamInfo& info, int32_t startMs,
                        int32_t rebuffer)
        : ListenerEvent(sessionId), m_info(info), m_startMs(startMs), m_rebuffer(rebuffer) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->streamSelected(m_sessionId, m_info, m_startMs, m_rebuffer);
    }

private:
    const IMediaControl::StreamInfo m_info;
    const int32_t m_startMs;
    const int32_t m_rebuffer;
};

class NewStreamEvent : public ListenerEvent {
public:
    NewStreamEvent(uint64_t sessionId, const IMediaControl::StreamInfo& info, int32_t startMs)
        : ListenerEvent(sessionId), m_info(info), m_startMs(startMs) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->newStream(m_sessionId, m_info, m_startMs, m_sessionId);
    }

private:
    const IMediaControl::StreamInfo m_info;
    const int32_t m_startMs;
};

class EndOfStreamEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->endOfStream(m_sessionId);
    }
};

class UnderflowEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->underflow(m_sessionId);
    }
};

// Events that carry one 32-bit number to one callback.
template <void (IMediaControl::Listener::*Callback)(uint64_t, int32_t)>
class NumberEvent : public ListenerEvent {
public:
    NumberEvent(uint64_t sessionId, int32_t value) : ListenerEvent(sessionId), m_value(value) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        ((*listener).*Callback)(m_sessionId, m_value);
    }

private:
    const int32_t m_value;
};

typedef NumberEvent<&IMediaControl::Listener::buffering> BufferingEvent;
typedef NumberEvent<&IMediaControl::Listener::bufferingComplete> BufferingCompleteEvent;
typedef NumberEvent<&IMediaControl::Listener::updateContentDuration> UpdateContentDurationEvent;
typedef NumberEvent<&IMediaControl::Listener::updateVideoBitrate> UpdateVideoBitrateEvent;
typedef NumberEvent<&IMediaControl::Listener::manifestSelected> ManifestSelectedEvent;

// Holds the position as a 32-bit millisecond count.
class UpdatePtsEvent : public ListenerEvent {
public:
    UpdatePtsEvent(uint64_t sessionId, uint32_t ms) : ListenerEvent(sessionId), m_ms(ms) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->updatePts(m_sessionId, ScaledTime(static_cast<uint64_t>(m_ms), 1));
    }

private:
    const uint32_t m_ms;
};

template <void (IMediaControl::Listener::*Callback)(uint64_t, int32_t, const std::string&)>
class TrackChangedEvent : public ListenerEvent {
public:
    TrackChangedEvent(uint64_t sessionId, int32_t index, const std::string& id)
        : ListenerEvent(sessionId), m_index(index), m_id(id) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        ((*listener).*Callback)(m_sessionId, m_index, m_id);
    }

private:
    const int32_t m_index;
    const std::string m_id;
};

typedef TrackChangedEvent<&IMediaControl::Listener::audioTrackChanged> AudioTrackChangedEvent;
typedef TrackChangedEvent<&IMediaControl::Listener::subtitleTrackChanged> SubtitleTrackChangedEvent;

// A change of video track reaches no listener.
class VideoTrackChangedEvent : public ListenerEvent {
public:
    VideoTrackChangedEvent(uint64_t sessionId, int32_t index) : ListenerEvent(sessionId), m_index(index) {}
    int32_t index() const { return m_index; }

private:
    const int32_t m_index;
};

class VideoWindowChangedEvent : public ListenerEvent {
public:
    VideoWindowChangedEvent(uint64_t sessionId, const VideoWindow& window)
        : ListenerEvent(sessionId), m_window(window) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->videoWindowChanged(m_sessionId, m_window);
    }

private:
    const VideoWindow m_window;
};

class VideoBitrateSelectionCompleteEvent : public ListenerEvent {
public:
    using ListenerEvent::ListenerEvent;
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->videoBitrateSelectionComplete(m_sessionId);
    }
};

class ErrorEvent : public ListenerEvent {
public:
    ErrorEvent(uint64_t sessionId, const ZVErr& error) : ListenerEvent(sessionId), m_error(error) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override;

private:
    const ZVErr m_error;
};

class WarningEvent : public ListenerEvent {
public:
    WarningEvent(uint64_t sessionId, const ZVErr& error) : ListenerEvent(sessionId), m_error(error) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->warning(m_sessionId, m_error);
    }

private:
    const ZVErr m_error;
};

class RestartPlaybackEvent : public ListenerEvent {
public:
    RestartPlaybackEvent(uint64_t sessionId, const ZVErr& error, const ScaledTime& position)
        : ListenerEvent(sessionId), m_error(error), m_position(position) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->restartPlayback(m_sessionId, m_error, m_position);
    }

private:
    const ZVErr m_error;
    const ScaledTime m_position;
};

class SubtitleDataEvent : public ListenerEvent {
public:
    SubtitleDataEvent(uint64_t sessionId, const std::string& data) : ListenerEvent(sessionId), m_data(data) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->subtitleData(m_sessionId, m_data);
    }

private:
    const std::string m_data;
};

class ShowSubtitleEvent : public ListenerEvent {
public:
    ShowSubtitleEvent(uint64_t sessionId, std::shared_ptr<SubtitleQueueElement> element)
        : ListenerEvent(sessionId), m_element(std::move(element)) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->showSubtitle(m_sessionId, m_element->id, 0, m_element->content);
    }

private:
    const std::shared_ptr<SubtitleQueueElement> m_element;
};

class RemoveSubtitleEvent : public ListenerEvent {
public:
    RemoveSubtitleEvent(uint64_t sessionId, std::shared_ptr<SubtitleQueueElement> element)
        : ListenerEvent(sessionId), m_element(std::move(element)) {}
    void run(const std::shared_ptr<IMediaControl::Listener>& listener) override {
        listener->removeSubtitle(m_sessionId, m_element->id);
    }

private:
    const std::shared_ptr<SubtitleQueueElement> m_element;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
