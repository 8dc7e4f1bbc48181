#ifndef QUORVEX_ZEQ_MEDIABRIDGE_H
#define QUORVEX_ZEQ_MEDIABRIDGE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "IMediaControl.h"
#include "Mutex.h"
#include "ScaledTime.h"
#include "Variant.h"
#include "ZVErr.h"
#include "ZvObject.h"

namespace quorvex {

class IZokLib;

namespace ase {
class Manifest;
}
namespace mediacontrol {
class IAdaptiveStreamingPlayer;
class IManifestCache;
}  // namespace mediacontrol
namespace zoklog {
class PlaybackReporter;
}

namespace zeq {

class ZEQZelpHandler;

// The script object "media" below the root: drives the one media control of
// the runtime (made on first use) for the script, and turns media control's
// notifications into "IMediaControl" events.
//
// Script requests run on the hub's pool threads, several at a time;
// notifications arrive on media control's threads. The fields the
// notifications write are atomics or guarded by `mutex`, so that a request
// and a notification never race on them.
class MediaBridge : public ZvObject, public mediacontrol::IMediaControl::Listener {
public:
    // Forwards media control's notifications to the media object without
    // keeping it alive; the object clears the link before it goes.
    class MCListener : public mediacontrol::IMediaControl::Listener {
    public:
        explicit MCListener(const std::weak_ptr<MediaBridge>& bridge);
        ~MCListener() override;

        // Final: later notifications are dropped.
        void clear();

        void stateChanged(uint64_t sessionId, int32_t state) override;
        void openComplete(uint64_t sessionId) override;
        void streamSelected(uint64_t sessionId, const mediacontrol::IMediaControl::StreamInfo& info,
                            int32_t startMs, int32_t rebuffer) override;
        void newStream(uint64_t sessionId, const mediacontrol::IMediaControl::StreamInfo& info,
                       int32_t startMs, uint64_t sessionIdAgain) override;
        void endOfStream(uint64_t sessionId) override;
        void underflow(uint64_t sessionId) override;
        void buffering(uint64_t sessionId, int32_t percentage) override;
        void bufferingComplete(uint64_t sessionId, int32_t fastStart) override;
        void updatePts(uint64_t sessionId, const ScaledTime& position) override;
        void updateContentDuration(uint64_t sessionId, int32_t duration) override;
        void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) override;
        void audioTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) override;
        void subtitleTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) override;
        void videoWindowChanged(uint64_t sessionId, const mediacontrol::VideoWindow& window) override;
        void videoBitrateSelectionComplete(uint64_t sessionId) override;
        void error(uint64_t sessionId, const ZVErr& error) override;
        void warning(uint64_t sessionId, const ZVErr& error) override;
        void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) override;
        void manifestSelected(uint64_t sessionId, int32_t manifest) override;
        void subtitleData(uint64_t sessionId, const std::string& data) override;
        void showSubtitle(uint64_t sessionId, int32_t id, int32_t reserved,
                          const mediacontrol::SubtitleText& content) override;
        void removeSubtitle(uint64_t sessionId, int32_t id) override;

    private:
        std::shared_ptr<MediaBridge> target();

        base::Mutex m_mutex{MutexRank_Default, "MediaBridgeMCListener"};
        std::weak_ptr<MediaBridge> m_bridge;
    };

    // Positions in the property table.
    enum Property {
        AudioTrackList = 0,
        BufferPoolSize,
        CurrentAudioTrack,
        CurrentSubtitleTrack,
        CurrentTrickplayTrack,
        DefaultTrackOrderList,
        DisplayAspectRatio,
        Duration,
        GopSize,
        MovieID,
        NetworkProfile,
        State,
        SubtitleOutputMode,
        SubtitleProfile,
        SubtitleTrackList,
        Throttled,
        TrickplayList,
        PropertyCount
    };

    // Positions in the method table.
    enum Method {
        BringToFront = 0,
        CacheFlush,
        CachePause,
        CacheResume,
        CacheSchedule,
        Close,
        GetBufferRange,
        ObtainPlaybackStat,
        ObtainStreamingStat,
        Open,
        Pause,
        Play,
        Restart,
        SelectTracks,
        SendToBack,
        SetAudioBitrateRange,
        SetCacheManifestType,
        SetMaxCacheByteSize,
        SetMaxCacheSize,
        SetStreamingBuffer,
        SetVideoBitrateRanges,
        SetVideoOutputMode,
        SetVideoResolutionRange,
        SetVideoWindow,
        Skip,
        Stop,
        Swim,
        TransitionPlaybackType,
        Unpause,
        MethodCount
    };

    // Which media events reach the script.
    enum EventMode {
        // Every one.
        EventModeAll = 0,
        // A restart of playback is pending: none.
        EventModeRestartPending = 2,
        // The title was reopened for a restart: only "error" events.
        EventModeRestarted = 3
    };

    // Media-control states.
    enum { StateOpening = 0, StatePlaying = 1, StatePaused = 2, StateStopped = 3, StateClosed = 4 };

    // The drift of media control's clock against the monotonic clock beyond
    // which a throttled "updatepts" still goes out.
    static const int64_t kPtsDriftMs = 750;
    // The last start position at which open asks for a fast start.
    static const int32_t kFastStartMaxMs = 60000;

    static const PropertyInfo propertyTable[];
    static const MethodInfo methodTable[];

    // Makes the media control of the object for its core library; the
    // default builds the runtime's MediaControl. Tests put their own in
    // before the first request.
    typedef std::function<std::shared_ptr<mediacontrol::IMediaControl>(
        const std::shared_ptr<IZokLib>& library)>
        MediaControlMaker;

    MediaBridge();
    // Detaches the listener: no notification reaches the object afterwards.
    ~MediaBridge() override;

    void setMediaControlMaker(MediaControlMaker maker);

    bool handlesSynchronously(const Request& request) override;
    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    bool setProperty(int property, const base::Variant& value) override;
    // The object's core library changed: new transaction handlers.
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;

    // At hub shutdown: shuts media control down when there is one.
    void abort();
    // Makes media control and the listener once.
    void ensureMediaControl();
    // The media control, empty before the first request.
    std::shared_ptr<mediacontrol::IMediaControl> mediaControl();

    // A media event subject to eventMode.
    void sendMediaEvent(const base::Variant& map);
    void sendMediaEventType(const std::string& type);
    // Queues a request of one of the object's own methods on the hub as if
    // the script had sent it.
    void postSelfRequest(const std::string& method, const base::Variant::StringMap& arguments);

    // The manifest of a script's description; empty when any part of it is
    // unusable (nothing is kept of a partly valid one).
    static std::shared_ptr<ase::Manifest> scriptManifestToManifest(const base::Variant& description,
                                                                   int32_t movieId);

    // The listener operations: media control's notifications for the script.
    void stateChanged(uint64_t sessionId, int32_t state) override;
    void openComplete(uint64_t sessionId) override;
    void streamSelected(uint64_t sessionId, const mediacontrol::IMediaControl::StreamInfo& info,
                        int32_t startMs, int32_t rebuffer) override;
    void newStream(uint64_t sessionId, const mediacontrol::IMediaControl::StreamInfo& info, int32_t startMs,
                   uint64_t sessionIdAgain) override;
    void endOfStream(uint64_t sessionId) override;
    void underflow(uint64_t sessionId) override;
    void buffering(uint64_t sessionId, int32_t percentage) override;
    void bufferingComplete(uint64_t sessionId, int32_t fastStart) override;
    void updatePts(uint64_t sessionId, const ScaledTime& position) override;
    void updateContentDuration(uint64_t sessionId, int32_t duration) override;
    void updateVideoBitrate(uint64_t sessionId, int32_t bitsPerSecond) override;
    void audioTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) override;
    void subtitleTrackChanged(uint64_t sessionId, int32_t index, const std::string& id) override;
    void videoWindowChanged(uint64_t sessionId, const mediacontrol::VideoWindow& window) override;
    void videoBitrateSelectionComplete(uint64_t sessionId) override;
    void error(uint64_t sessionId, const ZVErr& error) override;
    void warning(uint64_t sessionId, const ZVErr& error) override;
    void restartPlayback(uint64_t sessionId, const ZVErr& error, const ScaledTime& position) override;
    void manifestSelected(uint64_t sessionId, int32_t manifest) override;
    void subtitleData(uint64_t sessionId, const std::string& data) override;
    void showSubtitle(uint64_t sessionId, int32_t id, int32_t reserved,
                      const mediacontrol::SubtitleText& content) override;
    void removeSubtitle(uint64_t sessionId, int32_t id) override;

    // The stream-info map of the script's events.
    static base::Variant streamInfoToVariant(const mediacontrol::IMediaControl::StreamInfo& info);
    // "error" (the last detail's code, else the result's own, as a signed
    // 32-bit number) and "stack" of an error event.
    static void addErrorEntries(const ZVErr& error, base::Variant::StringMap& map);
    // A media-control result that failed: a code other than OK, or details.
    static bool failed(const ZVErr& result);

    int32_t eventMode() const { return m_eventMode.load(); }

protected:
    // The instrumentation interval of one method: "media.<method>" from
    // construction to destruction, with the same data at both ends.
    class MethodInterval {
    public:
        MethodInterval(const char* method, base::Variant data);
        ~MethodInterval();
        MethodInterval(const MethodInterval&) = delete;
        MethodInterval& operator=(const MethodInterval&) = delete;
        const std::string& name() const { return m_name; }

    private:
        std::string m_name;
        base::Variant m_data;
    };

    // The marker after a failed media-control call: {"result": ...} under
    // the interval's name.
    static void postMarker(const std::string& name, const ZVErr& result);
    // An "IMediaControl" event of a method, whatever eventMode says.
    void sendMethodEvent(base::Variant::StringMap map);
    // Runs the call on the reporter, when there is one, under reporterMutex.
    void withReporter(const std::function<void(zoklog::PlaybackReporter&)>& call);
    std::shared_ptr<zoklog::PlaybackReporter> currentReporter();
    // The core library's manifest cache and shared adaptive-streaming player;
    // empty when the library has none.
    std::shared_ptr<mediacontrol::IManifestCache> manifestCache();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> streamingPlayer();
    // Sets the "audioTrack" and "subtitleTrack" entries of the saved open
    // arguments (a map first when null); an empty pointer leaves that entry.
    void updateOpenTracks(const std::string* audioTrack, const std::string* subtitleTrack);
    // Whether the tracks open asked for are the current ones (empty and
    // "default" ask for nothing; subtitle "none" for no subtitle track).
    static bool startTracksCurrent(mediacontrol::IMediaControl& media, const std::string& audioTrack,
                                   const std::string& subtitleTrack);
    // The monotonic clock in milliseconds that presentation times are
    // measured against.
    virtual int64_t monotonicMs() const;
    // The next presentation-time report is not throttled against the old one.
    void resetPtsAnchor() { m_ptsAnchor.store(0); }

    // Methods of the playback rows.
    bool play(const Request& request);
    bool pause(const Request& request);
    bool unpause(const Request& request);
    bool stop(const Request& request);
    bool skip(const Request& request);
    bool swim(const Request& request);
    bool bringToFront(const Request& request);
    bool sendToBack(const Request& request);
    bool setVideoWindow(const Request& request);
    bool setVideoOutputMode(const Request& request);

    // Methods of the track, buffer, cache and statistics rows.
    bool selectTracks(const Request& request);
    bool getBufferRange(const Request& request);
    bool obtainPlaybackStat(const Request& request);
    bool obtainStreamingStat(const Request& request);
    bool cacheFlush(const Request& request);
    bool cachePause(const Request& request);
    bool cacheResume(const Request& request);
    bool cacheSchedule(const Request& request);
    bool setCacheManifestType(const Request& request);
    bool setMaxCacheByteSize(const Request& request);
    bool setMaxCacheSize(const Request& request);
    bool setStreamingBuffer(const Request& request);
    bool setAudioBitrateRange(const Request& request);
    bool setVideoBitrateRanges(const Request& request);
    bool setVideoResolutionRange(const Request& request);

    // Methods of opening and closing.
    bool open(const Request& request);
    bool close(const Request& request);
    bool restart(const Request& request);
    bool transitionPlaybackType(const Request& request);

    std::shared_ptr<MCListener> listener;
    // Guards the making of control and listener, openArguments and the
    // start tracks and positions.
    base::Mutex mutex{MutexRank_MediaBridge, "MediaBridge"};
    base::Mutex reporterMutex{MutexRank_Unranked, "MediaBridgePbr"};
    // Held while media control is made; never taken by a notification.
    base::Mutex creationMutex{MutexRank_Unranked, "MediaBridgeCreate"};
    // Guards xid and the taking and release of the playback transaction id.
    base::Mutex xidMutex{MutexRank_Unranked, "MediaBridgeXid"};
    std::shared_ptr<zoklog::PlaybackReporter> reporter;
    std::shared_ptr<mediacontrol::IMediaControl> control;
    std::shared_ptr<ZEQZelpHandler> zelpHandler;
    std::shared_ptr<ZEQZelpHandler> cacheZelpHandler;
    std::atomic<int32_t> subtitleOutputMode{0};
    std::atomic<int32_t> subtitleProfile{0};
    std::atomic<bool> throttled{true};
    // Monotonic time minus presentation time at the last "updatepts" sent;
    // 0 for none.
    std::atomic<int64_t> m_ptsAnchor{0};
    // Under mutex.
    ScaledTime startPosition = ScaledTime::invalid();
    std::string startAudioTrack;
    std::string startSubtitleTrack;
    ScaledTime restartPosition = ScaledTime::invalid();
    base::Variant openArguments;
    // Under xidMutex.
    uint64_t xid = 0;
    // A transaction-id holder taken by open and not yet released by close.
    bool xidHeld = false;
    // The running open took the holder (and gives it back when it fails).
    bool xidTakenByOpen = false;
    std::atomic<bool> manifestFromScript{false};
    std::atomic<int32_t> m_eventMode{EventModeAll};
    std::atomic<bool> openCompleteSent{false};
    std::atomic<bool> ptsSeen{false};

private:
    MediaControlMaker m_maker;
};

}  // namespace zeq
}  // namespace quorvex

#endif
